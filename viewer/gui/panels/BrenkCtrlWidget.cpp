/*
 * Builds a side-bar panel that shows a detector's state and settings and changes them through a
 * BrenkClient. Edits travel from the widgets through the setter slots to the client; its signals
 * lead back to the refresh methods, which read the values from the client again. Refreshes that
 * write to an input block its signals, so a shown value is not sent back as an edit. _seriesActive
 * and _seriesLength carry the running series between the start button, the progress bar and the
 * refreshes, and _updateState sets the first from the client's state.
 */
#include "panels/BrenkCtrlWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "detector/BrenkClient.h"
#include "detector/BrenkState.h"
#include "detector/GlobalSettings.h"
#include "widgets/PopupButton.h"

namespace ostrel {

namespace {

const QString HELP_HOST = QStringLiteral("Enter name or IP of host of BRENK control unit");
const QString HELP_FILE_PATTERN = QStringLiteral(
    "Set file name pattern. In order to conform with HALVREN conventions and to prevent overriding files, "
    "\"_master.h5\" or \"_<number>_master.h5\" may be appended.");
const QString HELP_NIMAGES = QStringLiteral("Number of images of the next series");
const QString HELP_FRAMETIME = QStringLiteral("Time between two adjacent image frames. In seconds");
const QString HELP_COUNTTIME = QStringLiteral(
    "Time the image is exposed to radiation. In seconds. Count time can be set in advanced mode only.");
const QString HELP_PHOTON_ENERGY =
    QStringLiteral("Energy of the incomming photons in eV. Enter number or element symbol e.g. Cu");
const QString HELP_THRESHOLD_ENERGY = QStringLiteral("Threshold energy of the detector in eV");
const QString HELP_TRIGGER_MODE =
    QStringLiteral("Trigger mode of the detector: \"ints\", \"inte\", \"exts\", \"exte\"");
const QString HELP_FLATFIELD_CORRECTION_APPLIED = QStringLiteral("Apply flatfield to data");
const QString HELP_PIXEL_MASK_APPLIED = QStringLiteral("Apply pixel mask to data");
const QString HELP_ADVANCED_MODE = QStringLiteral(
    "Switch between automatic and manual mode. Manual mode lets you configure extra parameters, which are "
    "automatically set in automatic mode");
const QString HELP_SERIES = QStringLiteral("Start/abort taking images");

// Used both for the panel's own fill in paintEvent and for the combo box's list in the style
// sheet, so the two match.
const QColor BACKGROUND_COLOR(200, 200, 200);

// The delay after which a parameter field reports what was typed.
constexpr int EDIT_DELAY_MS = 2000;

// A value the client does not have shows as an unchecked box.
bool optToBool(const boost::optional<bool>& value) { return value ? *value : false; }

// The text of a number the field already shows is kept (the user's
// formatting survives a refresh) while it reads as the value within a
// relative 1e-6; otherwise the value in its shortest form.
template <class T>
QString optToString(const boost::optional<std::tuple<T, T, T>>& range, const QString& current) {
    // An absent value empties the field, whatever it showed. Of the three numbers in the tuple
    // only the first is displayed.
    if (!range) return QString();
    const double value = double(std::get<0>(*range));
    bool ok = false;
    const double shown = current.toDouble(&ok);
    if (ok) {
        // The sum of both magnitudes makes the tolerance relative. For the value 0.1 a shown
        // "0.10" stays as typed, while for 1 a shown "1.5" differs by 0.5 against a limit of
        // 2.5e-6 and is replaced. Two zeros need their own test, since 0 < 0 would fail and "0.00"
        // would be rewritten.
        const double sum = std::abs(value) + std::abs(shown);
        if (sum == 0 || std::abs(shown - value) < 1e-6 * sum) return current;
    }
    if constexpr (std::is_integral_v<T>)
        return QStringLiteral("%1").arg(std::get<0>(*range));
    else
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString optToString(const boost::optional<BrenkState::Choice>& choice) {
    return choice ? QString::fromStdString(std::get<0>(*choice)) : QString();
}

QString optToString(const boost::optional<BrenkState::State>& state) { return BrenkState::stateText(state); }

// Label and widget pairs from row on: the label in column 0 and the widget
// in column 1, or the label alone across both columns when the widget is
// null. Returns every label and widget placed.
QList<QWidget*> insertGrid(QGridLayout* grid, int row, const std::vector<std::pair<QString, QWidget*>>& cells,
                           QWidget* parent) {
    // The list includes the labels, so a caller can hide a whole row and not just its input.
    QList<QWidget*> placed;
    const Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    for (const auto& [text, widget] : cells) {
        auto* label = new QLabel(text, parent);
        placed << label;
        if (widget) {
            grid->addWidget(label, row, 0, align);
            grid->addWidget(widget, row, 1, align);
            placed << widget;
        } else {
            grid->addWidget(label, row, 0, 1, 2, align);
        }
        ++row;
    }
    return placed;
}

// Detector texts go into rich-text labels escaped.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// --- the nested widgets ------------------------------------------------------

BrenkCtrlWidget::TextEdit::TextEdit(const QString& toolTip, InfoField* infoField, const QString& text,
                                    QWidget* parent)
    : DelayedLineEdit(text, EDIT_DELAY_MS, parent), _infoField(infoField) {
    setToolTip(toolTip);
    // textEdited comes from typing only, not from setText, so a refresh of the field leaves a
    // message standing.
    connect(this, &QLineEdit::textEdited, this, [this] { _infoField->clear(); });
}

// Entering any of these fields dismisses the last message; _showInfo makes the info field visible
// again when there is a new one.
void BrenkCtrlWidget::TextEdit::focusInEvent(QFocusEvent* event) {
    _infoField->clear();
    _infoField->hide();
    DelayedLineEdit::focusInEvent(event);
}

// The unbroken text is kept in _text, because the label itself holds the version with line breaks
// and each resize must start again from the original.
void BrenkCtrlWidget::TextField::setText(const QString& text) {
    _text = text;
    _breakLines();
}

// Breaks between any two characters, since QLabel's word wrap needs word boundaries that a long
// path may lack. A line ends with the character that reaches the limit: at 8 pixels a character
// and a width of 45, the limit is 40 and each full line holds five. A width of 5 or less puts one
// character on each line, and an empty text clears the label.
void BrenkCtrlWidget::TextField::_breakLines() {
    const QFontMetrics metrics(font());
    const int limit = width() - 5;
    QStringList lines;
    QString line;
    for (int i = 0; i < _text.size(); ++i) {
        line += _text.at(i);
        if (i == _text.size() - 1 || metrics.horizontalAdvance(line) >= limit) {
            lines << line;
            line.clear();
        }
    }
    QLabel::setText(lines.join(QLatin1Char('\n')));
}

// Asks for the whole text on one line. The 5 pixels match those taken off in _breakLines, so at
// exactly this width the text is not broken. Measuring _text and not the broken lines keeps the
// hint the same however the label is resized.
QSize BrenkCtrlWidget::TextField::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(_text) + 5, metrics.height());
}

void BrenkCtrlWidget::TextField::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _breakLines();
}

// --- the panel -----------------------------------------------------------------

BrenkCtrlWidget::BrenkCtrlWidget(unsigned long long syncClass, BrenkClient* client)
    : SideBar(syncClass), _client(client) {
    // Made before the edits, since each TextEdit keeps this pointer and uses it when typed in or
    // focused. It shows rich text, so whatever comes from outside must be escaped before it gets
    // here.
    _infoField = new InfoField(this);
    _infoField->setObjectName(QStringLiteral("infoField"));
    _infoField->setTextFormat(Qt::RichText);
    _infoField->setWordWrap(true);
    _infoField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _infoField->setStyleSheet(QStringLiteral("QLabel {border: 1px solid black;}"));
    _infoField->hide();

    auto edit = [this](const QString& help, const QString& text, const char* name) {
        auto* e = new TextEdit(help, _infoField, text, this);
        e->setObjectName(QLatin1String(name));
        return e;
    };

    _filePatternEdit = edit(HELP_FILE_PATTERN, _client->fileNamePattern(), "filePatternEdit");
    // Connected to every keystroke and not to the delayed signal, so the path name below follows
    // the pattern while it is typed.
    connect(_filePatternEdit, &QLineEdit::textEdited, this, &BrenkCtrlWidget::_setFilePattern);
    _fileNameField = new TextField(this);
    _fileNameField->setObjectName(QStringLiteral("fileNameField"));
    _fileNameField->setTextFormat(Qt::PlainText);
    _fileNameField->setWordWrap(false);
    _fileNameField->setText(_client->fileName());

    _modeBox = new QComboBox(this);
    // The order matters: _setAdvancedMode and _updateMode take index 0 as automatic and 1 as
    // manual.
    _modeBox->addItem(QStringLiteral("Automatic"));
    _modeBox->addItem(QStringLiteral("Manual"));
    _modeBox->setToolTip(HELP_ADVANCED_MODE);
    _modeBox->hide();  // made and connected, not placed
    // Connected after the items are added: the first item changes the current index from -1 to 0,
    // which would otherwise set the client's mode during construction.
    connect(_modeBox, &QComboBox::currentIndexChanged, this, &BrenkCtrlWidget::_setAdvancedMode);

    // An empty current text makes optToString write the value in its own form, as there is no
    // typed formatting to keep yet.
    _nImagesEdit = edit(HELP_NIMAGES, optToString(_client->nImages(true), QString()), "nImagesEdit");
    _frameTimeEdit = edit(HELP_FRAMETIME, optToString(_client->frameTime(true), QString()), "frameTimeEdit");
    _photonEnergyEdit =
        edit(HELP_PHOTON_ENERGY, optToString(_client->photonEnergy(true), QString()), "photonEnergyEdit");
    _countTimeEdit = edit(HELP_COUNTTIME, optToString(_client->countTime(true), QString()), "countTimeEdit");
    _thresholdEnergyEdit = edit(HELP_THRESHOLD_ENERGY, optToString(_client->thresholdEnergy(true), QString()),
                                "thresholdEnergyEdit");
    _triggerModeEdit = edit(HELP_TRIGGER_MODE, optToString(_client->triggerMode(true)), "triggerModeEdit");
    // The numeric fields and the trigger mode report after the typing delay, so half-typed values
    // such as the 1 of 100 are not sent at each key.
    connect(_nImagesEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setNImages);
    connect(_frameTimeEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setFrameTime);
    connect(_photonEnergyEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setPhotonEnergy);
    connect(_countTimeEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setCountTime);
    connect(_thresholdEnergyEdit, &DelayedLineEdit::delayedTextEdited, this,
            &BrenkCtrlWidget::_setThresholdEnergy);
    connect(_triggerModeEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setTriggerMode);

    _flatfieldBox = new QCheckBox(QStringLiteral("Apply flatfield correction"), this);
    _flatfieldBox->setToolTip(HELP_FLATFIELD_CORRECTION_APPLIED);
    // Set before toggled is connected, so the initial value is not sent back to the client. The
    // pixel mask box below follows the same order.
    _flatfieldBox->setChecked(optToBool(_client->flatfieldCorrectionApplied(true)));
    connect(_flatfieldBox, &QCheckBox::toggled, this, &BrenkCtrlWidget::_setFlatfieldCorrectionApplied);
    _pixelMaskBox = new QCheckBox(QStringLiteral("Apply pixel mask"), this);
    _pixelMaskBox->setToolTip(HELP_PIXEL_MASK_APPLIED);
    _pixelMaskBox->setChecked(optToBool(_client->pixelMaskApplied(true)));
    connect(_pixelMaskBox, &QCheckBox::toggled, this, &BrenkCtrlWidget::_setPixelMaskApplied);

    // Connect: a pop-up form with the host field, or the disconnect button.
    auto* hostForm = new QWidget;
    // Starts empty; _updateConfig at the end of the constructor fills in the client's host.
    _hostEdit = new TextEdit(HELP_HOST, _infoField, QString(), hostForm);
    _hostEdit->setObjectName(QStringLiteral("hostEdit"));
    connect(_hostEdit, &DelayedLineEdit::delayedTextEdited, this, &BrenkCtrlWidget::_setHost);
    auto* okButton = new QPushButton(QStringLiteral("OK"), hostForm);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    auto* formLayout = new QHBoxLayout(hostForm);
    formLayout->addWidget(new QLabel(QStringLiteral("Host"), hostForm));
    formLayout->addWidget(_hostEdit);
    formLayout->addWidget(okButton);

    _connectStack = new QStackedWidget(this);
    _connectStack->setMaximumSize(70, 30);
    _connectButton = new PopupButton(hostForm, this);
    _connectButton->setObjectName(QStringLiteral("connectButton"));
    _connectButton->setText(QStringLiteral("Connect"));
    _connectButton->setPopupMode(QToolButton::InstantPopup);
    // Slots run in the order of their connection, so the host is read and the connection requested
    // before the menu closes.
    connect(okButton, &QPushButton::clicked, this, &BrenkCtrlWidget::_connect);
    connect(okButton, &QPushButton::clicked, _connectButton, &PopupButton::hideMenu);
    // Return in the host field goes through the button's click, so both ways of confirming run the
    // same two slots.
    connect(_hostEdit, &QLineEdit::returnPressed, okButton, &QPushButton::click);
    _disconnectButton = new QPushButton(QStringLiteral("Disconnect"), this);
    _disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
    connect(_disconnectButton, &QPushButton::clicked, this, &BrenkCtrlWidget::_disconnect);
    // The two buttons share one place; _updateState picks the page from the client's connection.
    _connectStack->addWidget(_connectButton);
    _connectStack->addWidget(_disconnectButton);

    _connectionLabel = new QLabel(this);
    _connectionLabel->setObjectName(QStringLiteral("connectionLabel"));
    _connectionLabel->setTextFormat(Qt::RichText);
    _connectionLabel->setWordWrap(true);
    _stateLabel = new QLabel(this);
    _stateLabel->setObjectName(QStringLiteral("stateLabel"));
    _stateLabel->setTextFormat(Qt::PlainText);
    _stateLabel->setWordWrap(true);

    _seriesButton = new QPushButton(QStringLiteral("Start"), this);
    _seriesButton->setObjectName(QStringLiteral("seriesButton"));
    _seriesButton->setMinimumWidth(60);
    _seriesButton->setToolTip(HELP_SERIES);
    connect(_seriesButton, &QPushButton::clicked, this, &BrenkCtrlWidget::_series);
    _progressBar = new QProgressBar(this);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    // Shows value and maximum, such as "12/100". A maximum of 0 turns the bar into a busy
    // indicator, which marks a series whose first frame has not come yet.
    _progressBar->setFormat(QStringLiteral("%v/%m"));
    _progressBar->setTextVisible(true);
    _progressBar->setMinimumWidth(200);

    // Layout, top to bottom.
    auto* layout = new QVBoxLayout;
    // The box exists only where the global settings can be written, so code outside this block
    // must not count on it.
    if (GlobalSettings().isWritable()) {
        _userModeBox = new QCheckBox(QStringLiteral("Show in user mode"), this);
        _userModeBox->setObjectName(QStringLiteral("userModeBox"));
        _userModeBox->setChecked(_client->userPermission());
        connect(_userModeBox, &QCheckBox::toggled, this, &BrenkCtrlWidget::_setVisibleInUserMode);
        // The box is the connection's context object, so the lambda is dropped when the box is
        // destroyed. Blocking its signals keeps a permission reported by the client from going
        // back through _setVisibleInUserMode.
        connect(_client, &BrenkClient::permissionSignal, _userModeBox, [this](bool on) {
            const QSignalBlocker block(_userModeBox);
            _userModeBox->setChecked(on);
        });
        layout->addWidget(_userModeBox);
    }
    layout->addSpacing(10);
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(_connectStack);
    connectRow->addWidget(_connectionLabel);
    layout->addLayout(connectRow);
    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(new QLabel(QStringLiteral("Detector State"), this));
    stateRow->addWidget(_stateLabel);
    layout->addLayout(stateRow);
    layout->addSpacing(10);
    auto* separator = new QFrame(this);
    separator->setFixedHeight(2);
    separator->setStyleSheet(QStringLiteral("background-color: rgb(100,100,100);"));
    layout->addWidget(separator);
    layout->addSpacing(10);

    auto* grid = new QGridLayout;
    // Rows 3 to 5 are inserted one at a time to keep their widgets for _advancedWidgets; the rows
    // 0 to 2 placed afterwards stay visible in both modes, so their list is dropped.
    const QList<QWidget*> countTime =
        insertGrid(grid, 3, {{QStringLiteral("Count Time (s)"), _countTimeEdit}}, this);
    const QList<QWidget*> threshold =
        insertGrid(grid, 4, {{QStringLiteral("Threshold Energy (eV)"), _thresholdEnergyEdit}}, this);
    const QList<QWidget*> trigger =
        insertGrid(grid, 5, {{QStringLiteral("Trigger Mode"), _triggerModeEdit}}, this);
    insertGrid(grid, 0,
               {{QStringLiteral("Number of Images"), _nImagesEdit},
                {QStringLiteral("Frame Time (s)"), _frameTimeEdit},
                {QStringLiteral("Photon Energy (eV)"), _photonEnergyEdit}},
               this);
    const Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    grid->addWidget(_flatfieldBox, 6, 0, 1, 2, align);
    grid->addWidget(_pixelMaskBox, 7, 0, 1, 2, align);
    insertGrid(
        grid, 8,
        {{QStringLiteral("File Pattern"), _filePatternEdit}, {QStringLiteral("Path Name"), _fileNameField}},
        this);
    // Holds labels and fields together, so that _setAdvancedMode shows or hides complete rows.
    _advancedWidgets << countTime << threshold << trigger;
    layout->addLayout(grid);

    auto* seriesRow = new QHBoxLayout;
    seriesRow->addWidget(_seriesButton);
    seriesRow->addWidget(_progressBar);
    layout->addLayout(seriesRow);
    layout->addWidget(_infoField);
    setLayout(layout);

    // Appended to the sheet the base class has set, which a plain setStyleSheet would replace.
    setStyleSheet(styleSheet() +
                  QStringLiteral("QWidget {color: black;}QComboBox{margin: 0px; border: 1px solid black;"
                                 "min-height: 20px; max-height: 20 px; min-width: 30px;"
                                 "background-color: transparent;}QComboBox::drop-down{border:none; }"
                                 "QComboBox::down-arrow{image: url(:icons/down.svg); width: 8px;}"
                                 "QComboBox QAbstractItemView { border: none; background: %1;}")
                      .arg(BACKGROUND_COLOR.name()));
    // The form was made without a parent, so it is given the sheet directly. This has to follow
    // the call above, as it copies the finished text.
    hostForm->setStyleSheet(styleSheet());

    connect(_client, &BrenkClient::finished, this, &BrenkCtrlWidget::_finished);
    connect(_client, &BrenkClient::finishedInitialize, this, &BrenkCtrlWidget::_finishedInitialize);
    connect(_client, &BrenkClient::finishedSeries, this, &BrenkCtrlWidget::_finishedSeries);
    connect(_client, &BrenkClient::finishedAbort, this, &BrenkCtrlWidget::_finishedAbort);
    connect(_client, &BrenkClient::configChanged, this, &BrenkCtrlWidget::_updateConfig);
    connect(_client, &BrenkClient::fileNameChanged, this, &BrenkCtrlWidget::_updateFileName);
    connect(_client, &BrenkClient::modeChanged, this, &BrenkCtrlWidget::_updateMode);
    connect(_client, &BrenkClient::stateChanged, this, &BrenkCtrlWidget::_updateState);
    connect(_client, &BrenkClient::error, this, &BrenkCtrlWidget::_error);
    connect(_client, &BrenkClient::newFrame, this, &BrenkCtrlWidget::_newFrame);
    connect(_client, &BrenkClient::permissionSignal, this, &BrenkCtrlWidget::_updatePermission);

    // The state comes first because it sets _seriesActive, which _updateConfig reads before
    // touching the progress bar's maximum.
    _updateState(true);
    _updateConfig(true);
    // Matches the mode box, which starts at its first entry, automatic.
    for (QWidget* w : std::as_const(_advancedWidgets)) w->hide();
}

// Fills the whole panel itself and does not call the base class, whose painting is thereby
// replaced.
void BrenkCtrlWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND_COLOR);
}

// --- refreshing from the client ---------------------------------------------------

void BrenkCtrlWidget::_updateState(bool success) {
    // Without a known state both flags below are false, so the fields and the series button are
    // disabled and the panel counts as having no series running.
    const boost::optional<BrenkState::State> s = _client->state(success);
    const bool acquiring = s && *s == BrenkState::Acquiring;
    const bool ready = s && *s == BrenkState::Ready;
    // Without the user's permission the service refuses every change, so
    // the controls that would ask for one are disabled; an abort stays open.
    const bool permitted = _client->permission();
    const bool editable = (ready || acquiring) && permitted;
    for (QWidget* w : {static_cast<QWidget*>(_nImagesEdit), static_cast<QWidget*>(_frameTimeEdit),
                       static_cast<QWidget*>(_photonEnergyEdit), static_cast<QWidget*>(_countTimeEdit),
                       static_cast<QWidget*>(_thresholdEnergyEdit), static_cast<QWidget*>(_triggerModeEdit),
                       static_cast<QWidget*>(_flatfieldBox), static_cast<QWidget*>(_pixelMaskBox)})
        w->setEnabled(editable);
    // The acquiring term alone keeps the button usable as Abort when permission is missing.
    _seriesButton->setEnabled(acquiring || editable);
    _connectButton->setEnabled(permitted);

    if (!acquiring) {
        _seriesActive = false;
        _seriesButton->setText(QStringLiteral("Start"));
        // Ends the busy indicator if no frame ended it before. A length of 0 cannot be used, as it
        // would mean busy again, so 1 stands in.
        if (_progressBar->maximum() == 0) _progressBar->setMaximum(_seriesLength > 0 ? _seriesLength : 1);
    } else {
        _seriesActive = true;
        _seriesButton->setText(QStringLiteral("Abort"));
        // Before the first frame the value is 0 or less and the bar stays busy; from then on it
        // counts to the series length. A refresh in mid-series thus keeps whichever display
        // applies.
        _progressBar->setMaximum(_progressBar->value() <= 0 ? 0 : _seriesLength);
    }

    _connectStack->setCurrentWidget(_client->connected() ? static_cast<QWidget*>(_disconnectButton)
                                                         : static_cast<QWidget*>(_connectButton));
    const boost::optional<std::string> description = _client->detectorDescription(success);
    const boost::optional<std::string> number = _client->detectorNumber(success);
    // Both texts are needed to count as connected here. The label is rich text, hence the
    // escaping; the state label is plain text and takes its string as it is.
    if (description && number)
        _connectionLabel->setText(
            QStringLiteral("Connected: %1 %2").arg(escaped(*description), escaped(*number)));
    else
        _connectionLabel->setText(QStringLiteral("Disconnected"));
    _stateLabel->setText(optToString(s));
}

void BrenkCtrlWidget::_updateConfig(bool success) {
    // A failure while reading a value is logged and ends the refresh; fields handled before it
    // keep their new contents and later ones their old.
    try {
        const QUrl shown = QUrl::fromUserInput(_hostEdit->text());
        const QUrl used = QUrl::fromUserInput(_client->host());
        // Compares the parsed host and port, a missing port counting as 80, so another spelling of
        // the same host is left as the user typed it. The field is rewritten only when it means a
        // different one.
        if (shown.host() != used.host() || shown.port(80) != used.port(80)) {
            const QSignalBlocker block(_hostEdit);
            _hostEdit->setText(_client->host());
        }

        if (const auto n = _client->nImages(success)) {
            _seriesLength = std::get<0>(*n);
            // During a series the maximum may be 0 for the busy display, so it is left to
            // _updateState and _newFrame.
            if (!_seriesActive) _progressBar->setMaximum(_seriesLength);
        }

        // Writes a field with its signals blocked, so that the refresh cannot start a change of
        // the setting it shows.
        auto show = [](TextEdit* edit, const QString& text) {
            const QSignalBlocker block(edit);
            edit->setText(text);
        };
        show(_nImagesEdit, optToString(_client->nImages(success), _nImagesEdit->text()));
        show(_frameTimeEdit, optToString(_client->frameTime(success), _frameTimeEdit->text()));
        show(_countTimeEdit, optToString(_client->countTime(success), _countTimeEdit->text()));
        show(_photonEnergyEdit, optToString(_client->photonEnergy(success), _photonEnergyEdit->text()));
        show(_thresholdEnergyEdit,
             optToString(_client->thresholdEnergy(success), _thresholdEnergyEdit->text()));
        show(_triggerModeEdit, optToString(_client->triggerMode(success)));
        {
            // setChecked emits toggled when the state changes, which would send the client's own
            // value back to it; the pixel mask below needs the same guard.
            const QSignalBlocker block(_flatfieldBox);
            _flatfieldBox->setChecked(optToBool(_client->flatfieldCorrectionApplied(success)));
        }
        {
            const QSignalBlocker block(_pixelMaskBox);
            _pixelMaskBox->setChecked(optToBool(_client->pixelMaskApplied(success)));
        }
    } catch (const std::exception& e) {
        std::cerr << "BrenkCtrlWidget: " << e.what() << std::endl;
    }
}

void BrenkCtrlWidget::_updateFileName() { _fileNameField->setText(_client->fileName()); }

void BrenkCtrlWidget::_updateMode() {
    // Without the block, the index change would run _setAdvancedMode and set the mode on the
    // client again. Any mode other than automatic shows as manual.
    const QSignalBlocker block(_modeBox);
    _modeBox->setCurrentIndex(_client->mode() != BrenkService::Automatic ? 1 : 0);
}

// Permission decides which controls are enabled, and _updateState works that out along with the
// rest.
void BrenkCtrlWidget::_updatePermission() { _updateState(false); }

// --- replies -----------------------------------------------------------------------

void BrenkCtrlWidget::_finished() {}

// Enables the connect buttons that _connect disabled, on failure too, so that the user can try
// again. Success passes an empty text, which hides an earlier message.
void BrenkCtrlWidget::_finishedInitialize(bool success, QString error) {
    _connectStack->setEnabled(true);
    _showInfo(success ? QString() : QStringLiteral("Initalize: ") + error.toHtmlEscaped());
    _updateState(true);
}

// _series marks the series as active before this reply. The refresh sets the flag and the button
// again from the client's state, so a failed start does not leave the button at Abort unless the
// detector is acquiring.
void BrenkCtrlWidget::_finishedSeries(bool success, QString error) {
    _showInfo(success ? QString() : QStringLiteral("Starting detector: ") + error.toHtmlEscaped());
    _updateState(true);
}

// The refresh also decides whether the series button, disabled when the abort was asked for, can
// be used again.
void BrenkCtrlWidget::_finishedAbort(bool success, QString error) {
    _showInfo(success ? QString() : QStringLiteral("Aborting dectector: ") + error.toHtmlEscaped());
    _updateState(true);
}

void BrenkCtrlWidget::_error(QString text) {
    // The text is escaped before the tags are put around it, so only the italics act as markup.
    _showInfo(QStringLiteral("<i>") + text.toHtmlEscaped() + "</i>");
}

// An empty text hides the field, so callers use it to withdraw a message.
void BrenkCtrlWidget::_showInfo(const QString& text) {
    _infoField->setText(text);
    _infoField->setVisible(!text.isEmpty());
}

// --- connection and series ------------------------------------------------------------

bool BrenkCtrlWidget::_setHost() {
    const QSignalBlocker block(_hostEdit);
    return _client->setHost(_hostEdit->text());
}

// Reads the host field again, so a click on OK does not depend on the typing delay having passed.
// A host the client refuses ends the attempt before any connection is requested.
void BrenkCtrlWidget::_connect() {
    if (!_setHost()) return;
    _client->setConnected(true);
    // Stays disabled until _finishedInitialize, which keeps a second request from being made in
    // the meantime.
    _connectStack->setEnabled(false);  // until the initialisation ends
}

void BrenkCtrlWidget::_disconnect() { _client->setConnected(false); }

// One button starts and aborts: _seriesActive, not the button's text, decides which.
void BrenkCtrlWidget::_series() {
    if (_seriesActive) {
        _client->abortDetector();
        // Prevents a second abort while the first is pending; _updateState sets the button again.
        _seriesButton->setEnabled(false);
        return;
    }
    _seriesActive = true;
    // Takes the current number of images for the progress bar; if the client has none, the last
    // known length stays.
    if (const auto n = _client->nImages(true)) _seriesLength = std::get<0>(*n);
    // Switches to busy until the first frame. A value left from the last series is now out of
    // range, so Qt resets it below 0, which _updateState reads as no frame yet.
    _progressBar->setMaximum(0);
    _client->startDetector();
    _seriesButton->setText(QStringLiteral("Abort"));
}

void BrenkCtrlWidget::_newFrame(halvren::imglib::YImage::ImageData, int, int frameId) {
    // The maximum comes first: it ends the busy display, and QProgressBar ignores a value beyond
    // its maximum. The count is one more than the id, so frame 0 of 100 shows "1/100".
    _progressBar->setMaximum(_seriesLength);
    _progressBar->setValue(frameId + 1);
}

// --- edits ------------------------------------------------------------------------------

void BrenkCtrlWidget::_setFilePattern(QString text) {
    _client->setFileNamePattern(text);
    // The client forms the file name from the pattern, so it is read back and not put together
    // here.
    _fileNameField->setText(_client->fileName());
}

// The whole text must be an integer: "12" is sent, while "", "1.5" and "12a" are ignored and stay
// in the field until a refresh replaces them.
void BrenkCtrlWidget::_setNImages(QString text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok) _client->setNImages(n);
}

void BrenkCtrlWidget::_setFrameTime(QString text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) _client->setFrameTime(v);
}

void BrenkCtrlWidget::_setCountTime(QString text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) _client->setCountTime(v);
}

void BrenkCtrlWidget::_setThresholdEnergy(QString text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) _client->setThresholdEnergy(v);
}

// Tries a number first and then an element: "8000" sets an energy, "Cu" an element, and "Cux"
// nothing. The length test also excludes the empty text, for which all_of alone would be true.
// Whether such an element exists is not checked here.
void BrenkCtrlWidget::_setPhotonEnergy(QString text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) {
        _client->setPhotonEnergy(v);
        return;
    }
    // One or two letters: an element symbol.
    const bool symbol = (text.size() == 1 || text.size() == 2) &&
                        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    if (symbol) _client->setElement(text);
}

void BrenkCtrlWidget::_setTriggerMode(QString text) { _client->setTriggerMode(text); }

// Runs for changes made by the user, since the constructor sets the box before connecting it and
// _updateConfig blocks its signals.
void BrenkCtrlWidget::_setFlatfieldCorrectionApplied(bool on) { _client->setFlatfieldCorrectionApplied(on); }

void BrenkCtrlWidget::_setPixelMaskApplied(bool on) { _client->setPixelMaskApplied(on); }

// Passes the choice to the client, then shows the extra rows for manual mode or hides them for
// automatic, and withdraws any message.
void BrenkCtrlWidget::_setAdvancedMode(int index) {
    _client->setMode(index == 0 ? BrenkService::Automatic : BrenkService::Manual);
    for (QWidget* w : std::as_const(_advancedWidgets)) w->setVisible(index != 0);
    _showInfo(QString());
}

void BrenkCtrlWidget::_setVisibleInUserMode(bool visible) { _client->setUserPermission(visible); }

}  // namespace ostrel
