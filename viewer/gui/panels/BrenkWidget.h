#pragma once
// The form in which the user says where the live-image monitor finds the
// detector: host, port and the minimum pause between two live images. It
// validates and reports (newHost); it stores nothing. Host and port are drawn
// red while they do not form a valid address.

#include <QString>
#include <QWidget>

class QLineEdit;

namespace ostrel {

class BrenkWidget : public QWidget {
    Q_OBJECT

public:
    explicit BrenkWidget(QWidget* parent = nullptr);

signals:
    // After every change of a field while host and port form a valid address.
    void newHost(QString host, int port, double minPause);

public slots:
    // Shows the values; a field whose text changes passes through its slot.
    void setHost(QString host, int port, double minPause);

private slots:
    void _setHost(QString text);
    void _setPort(QString text);
    void _setMinPause(QString text);

private:
    void _update();
    void _colourAddress();

    QLineEdit* _hostEdit = nullptr;
    QLineEdit* _portEdit = nullptr;
    QLineEdit* _minPauseEdit = nullptr;
    int _port = -1;
    QString _host;
    double _minPause = -1.0;  // seconds
};

}  // namespace ostrel
