#include "GotoWidget.h"

#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace ostrel {

GotoWidget::GotoWidget(OstrelService* service, QWidget* parent)
    : QWidget(parent),
      _service(service),
      _spinBox(new QSpinBox(this)),
      _slider(new QSlider(this)),
      _loadButton(new QPushButton(QStringLiteral("Load File"), this)),
      _cancelButton(new QPushButton(QStringLiteral("Cancel"), this)) {}

GotoWidget::~GotoWidget() = default;

void GotoWidget::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
void GotoWidget::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void GotoWidget::_loadFile() { emit loadFile(); }
void GotoWidget::_cancel() { emit cancel(); }
void GotoWidget::_update() {}

}  // namespace ostrel
