#pragma once
// The detector control panel: connects the detector service to a host, shows
// the detector's state, edits the series parameters and the file-name
// pattern, starts and aborts a series and follows its progress. Every read
// goes to the client's cached getters, every write to its setters; the panel
// refreshes itself from the client's signals. Without the user's access
// permission the controls that change the detector are disabled.

#include <QLabel>
#include <QList>
#include <QString>

#include <yimage/YImage.h>

#include "bars/SideBar.h"
#include "widgets/DelayedLineEdit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class BrenkClient;
class PopupButton;

class BrenkCtrlWidget : public SideBar {
    Q_OBJECT

public:
    // The message line of the panel.
    class InfoField : public QLabel {
    public:
        using QLabel::QLabel;
    };

    // A parameter field that reports its text 2 s after the last key stroke
    // (or when editing ends); typing clears the panel's message line, and
    // gaining the focus clears and hides it.
    class TextEdit : public DelayedLineEdit {
    public:
        TextEdit(const QString& toolTip, InfoField* infoField, const QString& text,
                 QWidget* parent = nullptr);

    protected:
        void focusInEvent(QFocusEvent* event) override;

    private:
        InfoField* _infoField;
    };

    // A label that breaks its text into lines at the label's width (minus 5
    // pixels), character by character; it asks for the width of the whole text.
    class TextField : public QLabel {
    public:
        using QLabel::QLabel;
        void setText(const QString& text);
        QString text() const { return _text; }
        QSize sizeHint() const override;

    protected:
        void resizeEvent(QResizeEvent* event) override;

    private:
        void _breakLines();

        QString _text;
    };

    BrenkCtrlWidget(unsigned long long syncClass, BrenkClient* client);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void _setFilePattern(QString text);
    void _updateConfig(bool success);
    void _updateState(bool success);
    void _updateFileName();
    void _updateMode();
    void _finished();
    void _finishedInitialize(bool success, QString error);
    void _finishedSeries(bool success, QString error);
    void _finishedAbort(bool success, QString error);
    bool _setHost();
    void _connect();
    void _disconnect();
    void _series();
    void _error(QString text);
    void _setNImages(QString text);
    void _setFrameTime(QString text);
    void _setAdvancedMode(int index);
    void _setCountTime(QString text);
    void _setPhotonEnergy(QString text);
    void _setThresholdEnergy(QString text);
    void _setTriggerMode(QString text);
    void _setFlatfieldCorrectionApplied(bool on);
    void _setPixelMaskApplied(bool on);
    void _newFrame(halvren::imglib::YImage::ImageData image, int seriesId, int frameId);
    void _setVisibleInUserMode(bool visible);
    void _updatePermission();

private:
    void _showInfo(const QString& text);

    BrenkClient* _client;
    TextEdit* _filePatternEdit = nullptr;
    TextField* _fileNameField = nullptr;
    QComboBox* _modeBox = nullptr;
    QList<QWidget*> _advancedWidgets;
    TextEdit* _nImagesEdit = nullptr;
    TextEdit* _frameTimeEdit = nullptr;
    TextEdit* _photonEnergyEdit = nullptr;
    TextEdit* _countTimeEdit = nullptr;
    TextEdit* _thresholdEnergyEdit = nullptr;
    TextEdit* _triggerModeEdit = nullptr;
    QCheckBox* _flatfieldBox = nullptr;
    QCheckBox* _pixelMaskBox = nullptr;
    QStackedWidget* _connectStack = nullptr;
    PopupButton* _connectButton = nullptr;
    QPushButton* _disconnectButton = nullptr;
    TextEdit* _hostEdit = nullptr;
    QLabel* _connectionLabel = nullptr;
    QLabel* _stateLabel = nullptr;
    InfoField* _infoField = nullptr;
    QPushButton* _seriesButton = nullptr;
    bool _seriesActive = false;
    QProgressBar* _progressBar = nullptr;
    int _seriesLength = 0;
    QCheckBox* _userModeBox = nullptr;
};

}  // namespace ostrel
