#pragma once
// A line edit that reports its text once the user pauses typing for the
// delay, or at once when editing ends with a text not reported yet.

#include <QLineEdit>
#include <QString>

class QTimer;

namespace ostrel {

class DelayedLineEdit : public QLineEdit {
    Q_OBJECT

public:
    // delay in milliseconds.
    DelayedLineEdit(int delay, QWidget* parent);
    DelayedLineEdit(const QString& text, int delay, QWidget* parent);
    ~DelayedLineEdit() override;

signals:
    void delayedTextEdited(QString text);

private slots:
    void _textEdited(const QString& text);
    void _timeout();
    void _finished();

private:
    int _delay;
    QTimer* _timer;
    QString _text;
};

}  // namespace ostrel
