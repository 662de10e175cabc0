#include "widgets/GotoWidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "model/OstrelService.h"

namespace ostrel {

GotoWidget::GotoWidget(OstrelService* service, QWidget* parent)
    : QWidget(parent),
      _service(service),
      _spinBox(new QSpinBox),
      _slider(new QSlider),
      _loadButton(new QPushButton(QStringLiteral("Load File"))),
      _cancelButton(new QPushButton(QStringLiteral("Cancel"))) {
    _update();
    connect(_slider, &QSlider::valueChanged, _spinBox, &QSpinBox::setValue);
    connect(_spinBox, &QSpinBox::valueChanged, _slider, &QSlider::setValue);
    // _update() sets both with their signals blocked: a change signalled is
    // the user's choice.
    connect(_spinBox, &QSpinBox::valueChanged, this, [this] { _chosen = true; });
    connect(_slider, &QSlider::valueChanged, this, [this] { _chosen = true; });
    // So is a number being typed, before it is taken.
    connect(_spinBox, &QSpinBox::textChanged, this, [this] { _chosen = _chosen || _spinBox->hasFocus(); });
    connect(_service, &OstrelService::newImageSignal, this, &GotoWidget::_update);
    connect(_service, &OstrelService::imageContainerChangedSignal, this, &GotoWidget::_update);

    auto* choice = new QHBoxLayout;
    choice->addWidget(_slider);
    choice->addWidget(_spinBox);
    _loadButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_loadButton);
    buttons->addWidget(_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addLayout(buttons);

    connect(_loadButton, &QPushButton::pressed, this, &GotoWidget::_loadFile);
    connect(_cancelButton, &QPushButton::pressed, this, &GotoWidget::_cancel);
}

GotoWidget::~GotoWidget() = default;

void GotoWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (_loadButton->isDefault())
            _loadFile();
        else
            emit cancel();
    }
    QWidget::keyPressEvent(event);
}

void GotoWidget::showEvent(QShowEvent* event) {
    if (isVisible()) {
        // Opened afresh: the shown image's number, until the user chooses.
        _chosen = false;
        _update();
        _service->scanImageContainer();
    }
    QWidget::showEvent(event);
}

void GotoWidget::_loadFile() {
    // A number typed and not yet taken by the box is taken first.
    _spinBox->interpretText();
    _chosen = false;
    _service->openImage(_spinBox->value());
    emit loadFile();
}

void GotoWidget::_cancel() {
    _chosen = false;
    emit cancel();
}

void GotoWidget::_update() {
    // Reflects the view's series; the two controls follow each other by
    // their own connections, so both are set here with signals blocked.
    // The number the user chose, or is typing, stays while the view goes
    // on (watching a series, every re-read and image shown come here); a
    // range that no longer holds it takes it in, as the box bounds it.
    const int current = _service->imageIndex();
    // The image shown is in the series, also before a re-read has counted
    // it (a file of a numbered series read by its number).
    int first = _service->firstIndex();
    int last = _service->lastIndex();
    if (current >= 0) {
        first = first < 0 ? current : std::min(first, current);
        last = std::max(last, current);
    }
    const QSignalBlocker spinBlocker(_spinBox);
    const QSignalBlocker sliderBlocker(_slider);
    if (_chosen) {
        const int chosen = _spinBox->value();
        if (chosen >= first && chosen <= last) {
            if (_spinBox->maximum() < last || _spinBox->minimum() > first) {
                // Widened only: the text being typed stays as it is.
                _spinBox->setRange(std::min(first, _spinBox->minimum()), std::max(last, _spinBox->maximum()));
                _slider->setRange(_spinBox->minimum(), _spinBox->maximum());
            }
            return;
        }
    }
    // The whole number selected, to be typed over, stays selected as the
    // box follows the view: else an image shown between the selection and
    // the first digit would leave that digit beside the new number.
    const QLineEdit* edit = _spinBox->findChild<QLineEdit*>();
    const bool wholeSelected =
        edit && _spinBox->hasFocus() && edit->hasSelectedText() && edit->selectedText() == edit->text();
    if (_spinBox->minimum() != first || _spinBox->maximum() != last) _spinBox->setRange(first, last);
    if (_spinBox->value() != current) _spinBox->setValue(current);
    if (wholeSelected) _spinBox->selectAll();
    if (_slider->minimum() != first || _slider->maximum() != last) _slider->setRange(first, last);
    if (_slider->value() != current) _slider->setValue(current);
}

}  // namespace ostrel
