/*
 * Turns three text fields into a host, a port and a pause, and passes them on with newHost when
 * the address parses as a URL. Typed text and values given to setHost take the same route:
 * textChanged calls the field's slot, the slot stores the parsed value, and _update decides
 * whether to emit and then recolours the address.
 */
#include "panels/BrenkWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel {

namespace {

// Host and port form an address that a URL can carry ("http://" added in
// front when the host does not begin with it).
bool urlValid(const QString& host, int port) {
    // _setPort stores -1 for text that is not a whole number, so "80a" ends here: red fields and
    // no signal.
    if (port < 0) return false;
    QString text = QStringLiteral("%1:%2").arg(host).arg(port);
    if (!text.startsWith(QLatin1String("http://"))) text.prepend(QLatin1String("http://"));
    return QUrl(text).isValid();
}

void setTextColour(QLineEdit* edit, const QColor& colour) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, colour);  // every colour group
    edit->setPalette(palette);
}

QHBoxLayout* row(QLabel* label, QLineEdit* edit) {
    auto* layout = new QHBoxLayout;
    layout->addWidget(label);
    layout->addWidget(edit);
    return layout;
}

}  // namespace

BrenkWidget::BrenkWidget(QWidget* parent)
    : QWidget(parent),
      _hostEdit(new QLineEdit(this)),
      _portEdit(new QLineEdit(this)),
      _minPauseEdit(new QLineEdit(this)) {
    auto* pauseLabel = new QLabel(QStringLiteral("Min Pause (s)"), this);
    const QString pauseHelp = QStringLiteral("Minimum pause time between successive images in seconds");
    pauseLabel->setToolTip(pauseHelp);
    _minPauseEdit->setToolTip(pauseHelp);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row(new QLabel(QStringLiteral("Host"), this), _hostEdit));
    layout->addLayout(row(new QLabel(QStringLiteral("Port"), this), _portEdit));
    layout->addLayout(row(pauseLabel, _minPauseEdit));

    connect(_hostEdit, &QLineEdit::textChanged, this, &BrenkWidget::_setHost);
    connect(_portEdit, &QLineEdit::textChanged, this, &BrenkWidget::_setPort);
    connect(_minPauseEdit, &QLineEdit::textChanged, this, &BrenkWidget::_setMinPause);
}

void BrenkWidget::setHost(QString host, int port, double minPause) {
    if (host != _host) {
        _host = host;
        _hostEdit->setText(host);
    }
    if (port != _port) {
        _port = port;
        _portEdit->setText(QStringLiteral("%1").arg(port));
    }
    // A value that is not a number changes nothing.
    if (!std::isnan(minPause) && !std::isnan(_minPause) && minPause != _minPause) {
        _minPause = minPause;
        // The shortest text that reads back as the same double, so the slot's parse leaves
        // _minPause as it was set.
        _minPauseEdit->setText(QString::number(minPause, 'g', QLocale::FloatingPointShortest));
    }
    // Needed when no text has changed, as the slots have not run then: a first call with an empty
    // host and port -1 still turns both address fields red.
    _colourAddress();
}

void BrenkWidget::_setHost(QString text) {
    _host = text;
    _update();
}

void BrenkWidget::_setPort(QString text) {
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    _port = ok ? port : -1;
    _update();
}

void BrenkWidget::_setMinPause(QString text) {
    bool ok = false;
    const double pause = text.toDouble(&ok);
    // Text that is not a number counts as no pause and does not hold back newHost, which depends
    // on the address alone.
    _minPause = ok ? pause : 0.0;
    _update();
}

void BrenkWidget::_update() {
    if (urlValid(_host, _port)) emit newHost(_host, _port, _minPause);
    _colourAddress();
}

void BrenkWidget::_colourAddress() {
    const QColor colour = urlValid(_host, _port) ? QColor(Qt::black) : QColor(Qt::red);
    setTextColour(_hostEdit, colour);
    setTextColour(_portEdit, colour);
}

}  // namespace ostrel
