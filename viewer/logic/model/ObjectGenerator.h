#pragma once
// Lets another thread (the remote-control server) have an object made in the
// registry's thread and get it back. A generator is short-lived: built on the
// caller's side, make() is called once, the caller takes the object over.

#include <QObject>

namespace ostrel {

class OstrelCore;

class ObjectGenerator : public QObject {
    Q_OBJECT

public:
    // Connects generateSignal to core's generateObjectSlot with a blocking
    // queued connection.
    explicit ObjectGenerator(OstrelCore* core);
    ~ObjectGenerator() override;

    // Makes the object in the registry's thread and returns it: directly when
    // called there, otherwise through generateSignal, blocking until the
    // registry's thread has made it. Must not be called from a thread that
    // the registry's thread is waiting for.
    QObject* make();
    // The object made last; null before.
    QObject* object() const { return _object; }

signals:
    void generateSignal(ObjectGenerator* generator);

protected:
    // Makes and returns the object; runs in the registry's thread.
    virtual QObject* virtualmake() = 0;

    QObject* _object = nullptr;
    OstrelCore* _core = nullptr;
};

}  // namespace ostrel
