#pragma once
// Base of the viewer's background workers: a QObject without parent that its
// owner moves to a QThread, connecting the thread's started() to work().

#include <QObject>
#include <QString>

namespace ostrel {

class AbstractWorker : public QObject {
    Q_OBJECT
public:
    AbstractWorker();
    ~AbstractWorker() override;
    AbstractWorker(const AbstractWorker&) = delete;
    AbstractWorker& operator=(const AbstractWorker&) = delete;

    // The subclass's work. It reports its own failures through error(); an
    // exception that still escapes is caught by work() and reported there.
    virtual void run() = 0;

public slots:
    // Calls run(), then emits finished(), also when run() failed.
    void work();

signals:
    void finished();
    void error(QString message);
};

}  // namespace ostrel
