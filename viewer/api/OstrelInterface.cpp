/*
 * Serves remote-control requests: run() opens a message queue as its server, then parses one XML
 * request at a time, executes it and sends a one-line XML reply. A few commands open, close or
 * await windows; other names are looked up as tagged slots of the addressed object and invoked in
 * that object's thread. _mutexMap holds the registered objects, each with a lock that is held
 * during a call. _attach adds an object, and _detach removes it while it is being destroyed.
 * Lookups take _mapMutex before the object's lock.
 */
#include "api/OstrelInterface.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QXmlStreamReader>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <yimage/YMessageQueue.h>

#include "metatypes/MetaTypes.h"
#include "model/ObjectGenerator.h"
#include "model/OstrelCore.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindowGenerator.h"

namespace ostrel {

using halvren::imglib::YDrawingList;
using halvren::imglib::YImage;
using halvren::imglib::YMessageQueue;
using halvren::imglib::YPeerGoneException;

namespace {

// These texts go to the client as the reply's value, so scripts may compare against them; changing
// one changes the protocol.
const char* const NO_OBJECT = "NoObject";
const char* const NO_METHOD = "NoMethod";
const char* const REPLY_TOO_LONG = "ReplyTooLong";
// QMetaMethod::invoke takes at most ten arguments, and the value arrays of _callSlot have the same
// bound. A result parameter counts too, so a slot that returns something can take nine values.
constexpr int MAX_CALL_ARGUMENTS = 10;
// How long the image or drawing list that follows a request may be in
// coming; a client that sends none is answered with the time-out error.
constexpr std::chrono::seconds FOLLOW_LIMIT(5);

// The parameter types a callable slot may have, as moc records them.
const QByteArray& typeName(const char* name) {
    // Each thread has its own map, so no lock is needed. References into a std::map survive later
    // insertions, which is why the result can be returned by reference and compared without
    // normalizing the name again.
    static thread_local std::map<std::string, QByteArray> names;
    auto it = names.find(name);
    if (it == names.end()) it = names.emplace(name, QMetaObject::normalizedType(name)).first;
    return it->second;
}
const QByteArray& imageType() { return typeName("const halvren::imglib::YImage*"); }
const QByteArray& drawingListType() { return typeName("const halvren::imglib::YDrawingList<>*"); }

// Whether the text is well-formed XML without a document type declaration
// (no entities of the request's own are ever expanded).
bool acceptable(const QString& text) {
    QXmlStreamReader reader(text);
    // atEnd() also becomes true after a parse error, so malformed text ends the loop and
    // hasError() below tells it from a complete document.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::DTD) return false;
    }
    return !reader.hasError();
}

// An argument that is present but not a number counts as false, because toInt() gives 0; absent
// applies only when the list is too short. With the arguments "800" and "600", openMainFrame gets
// shaders on, the tool bar shown and closing enabled.
bool isTrue(const QList<QString>& args, int index, bool absent) {
    return args.size() > index ? args[index].toInt() != 0 : absent;
}

// Ends the application's event loop with the code, from any thread. Not
// quit(): that asks the windows first, and the windows of the remote control
// hide instead of closing, which would cancel it.
void quitApplication(int code) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued, so the exit call runs in the application's own thread once its event loop gets to
    // it, and the caller returns at once.
    QMetaObject::invokeMethod(
        app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// Runs f in the thread of the object and waits for it; f does not run when
// the object is gone before its turn. Exceptions of f are returned as text.
template <class F>
QString runIn(QObject* object, F f) {
    QString failure;
    auto guarded = [&] {
        try {
            f();
        } catch (const std::exception& e) {
            failure = QString::fromLatin1(e.what());
            // Callers read an empty text as success, so an exception without a message still has
            // to return something.
            if (failure.isEmpty()) failure = QStringLiteral("Exception");
        } catch (...) {
            failure = QStringLiteral("Exception");
        }
    };
    // A blocking queued call to the current thread would wait for itself for ever, hence the
    // direct call. In the other branch the caller blocks until guarded has finished, so its
    // references to local variables stay valid.
    if (QThread::currentThread() == object->thread())
        guarded();
    else
        QMetaObject::invokeMethod(object, guarded, Qt::BlockingQueuedConnection);
    return failure;
}

}  // namespace

// The main window maker is a stored function, so another one can take the place of the default;
// _openMainFrame copes with an empty function and with a null result.
OstrelInterface::OstrelInterface(OstrelCore* core, const QString& queueId)
    : _core(core),
      _queueId(queueId),
      _queue(std::make_unique<YMessageQueue>()),
      _mainFrameMaker([](OstrelCore* registry, bool useShaders) -> ObjectGenerator* {
          return new MainWindowGenerator(registry, useShaders);
      }) {
    registerMetaTypes();
    // Qt looks a parameter type up by its name when it has to copy an argument, as in a queued
    // call, so the names are spelled with their full namespaces as in the slot signatures.
    qRegisterMetaType<SubWindow**>("SubWindow**");
    qRegisterMetaType<int*>("int*");
    qRegisterMetaType<double*>("double*");
    qRegisterMetaType<QString*>("QString*");
    qRegisterMetaType<QObject**>("QObject**");
    qRegisterMetaType<YImage>("halvren::imglib::YImage");
    qRegisterMetaType<const YImage*>("const halvren::imglib::YImage*");
    qRegisterMetaType<const YImage**>("const halvren::imglib::YImage**");
    qRegisterMetaType<const YDrawingList<>*>("const halvren::imglib::YDrawingList<>*");
    qRegisterMetaType<const YDrawingList<>**>("const halvren::imglib::YDrawingList<>**");
}

void OstrelInterface::closeChannel() {
    // Set before the queue is closed: the exception that closing causes in run() must find the
    // flag true, or the loop would report a failure and end the application with code 1.
    _closing = true;
    _queue->close();
}

OstrelInterface::~OstrelInterface() {
    // Deleting a locked mutex is undefined, so no call may be in progress on a registered object
    // by now; run() must have ended.
    QMutexLocker lock(&_mapMutex);
    for (QRecursiveMutex* m : std::as_const(_mutexMap)) delete m;
}

QString OstrelInterface::objectId(const QObject* object) { return remoteObjectId(object); }

// The result is only a key until it has been found in _mutexMap: the number comes from the client
// and may belong to an object that no longer exists, so it must not be dereferenced before that.
// Text that is not an unsigned number gives null, and so does "0"; quit and openMainFrame require
// null.
QObject* OstrelInterface::objectOf(const QString& id) {
    bool ok = false;
    const quint64 value = id.toULongLong(&ok);
    return ok ? reinterpret_cast<QObject*>(std::uintptr_t(value)) : nullptr;
}

OstrelInterface::Request OstrelInterface::parseRequest(const QString& text) {
    Request request;
    // Text that fails a check returns the request as constructed, without an exception. This check
    // comes first so that QDomDocument never gets to see a document type declaration.
    if (!acceptable(text)) return request;
    QDomDocument document;
    if (!document.setContent(text)) return request;
    const QDomElement element = document.elementsByTagName(QStringLiteral("request")).item(0).toElement();
    if (element.isNull()) return request;
    request.object = objectOf(element.attribute(QStringLiteral("objID")));
    request.command = element.attribute(QStringLiteral("command"));
    const QDomNodeList args = element.elementsByTagName(QStringLiteral("arg"));
    for (int i = 0; i < args.size(); ++i)
        request.args.append(args.item(i).toElement().attribute(QStringLiteral("value")));
    return request;
}

// A failure carries its text twice, in the return element and in an error element; "NoObject"
// gives <reply><return value="NoObject"/><error value="NoObject"/></reply>. The line feed at the
// end is the only one, and characters outside Latin-1 are lost in the conversion.
QByteArray OstrelInterface::replyLine(const QString& text, bool success) {
    QDomDocument document;
    QDomElement reply = document.createElement(QStringLiteral("reply"));
    document.appendChild(reply);
    QDomElement result = document.createElement(QStringLiteral("return"));
    result.setAttribute(QStringLiteral("value"), text);
    reply.appendChild(result);
    if (!success) {
        QDomElement error = document.createElement(QStringLiteral("error"));
        error.setAttribute(QStringLiteral("value"), text);
        reply.appendChild(error);
    }
    QString line = document.toString(-1);
    line.remove(QLatin1Char('\n'));
    line.remove(QLatin1Char('\r'));
    line.append(QLatin1Char('\n'));
    QByteArray bytes = line.toLatin1();
    // Measured on the finished bytes, since markup and escapes count as well. The second call has
    // a short fixed text, so the recursion ends there.
    if (bytes.size() > MAX_REPLY_LENGTH) return replyLine(QString::fromLatin1(REPLY_TOO_LONG), false);
    return bytes;
}

bool OstrelInterface::isRegistered(QObject* object) const {
    QMutexLocker lock(&_mapMutex);
    return _mutexMap.contains(object);
}

void OstrelInterface::run() {
    YMessageQueue* const queue = _queue.get();
    try {
        // Only as the channel's server: a channel that a script opened
        // before this daemon started is taken over, and the script is
        // served; a second daemon on the id takes nothing of the first
        // one's channel and ends.
        queue->openMainSide(_queueId.toLatin1().toStdString());
        // Closed while it was being opened: closed again, for good.
        if (_closing) {
            queue->close();
            return;
        }
    } catch (const std::exception& e) {
        std::cerr << "Remote control: cannot open the message queue " << _queueId.toLatin1().constData()
                  << ": " << e.what() << std::endl;
        _refused = true;
        quitApplication(1);
        return;
    }
    // A client that is gone (ended, killed, or closed its end) is owed
    // nothing: what it asked is dropped and the next client is served.
    // The other end gone twice in a row is the main side of the channel
    // (another process made it): nobody can come any more.
    bool peerGone = false;
    for (;;) {
        std::string text;
        try {
            text = queue->receive();
            peerGone = false;
        } catch (const YPeerGoneException& e) {
            // The first loss only sets the flag and waits again; a second one without a received
            // request in between ends the service. Each successful receive clears the flag.
            if (!std::exchange(peerGone, true)) continue;
            std::cerr << "Remote control: the message queue failed: " << e.what() << std::endl;
            quitApplication(1);
            return;
        } catch (const std::exception& e) {
            if (_closing) return;
            std::cerr << "Remote control: the message queue failed: " << e.what() << std::endl;
            quitApplication(1);
            return;
        }
        QString reply;
        bool quit = false;
        bool success = false;
        try {
            const Request request = parseRequest(QString::fromLatin1(text.data(), qsizetype(text.size())));
            const QByteArray command = request.command.toLatin1();
            quit = !request.object && command == "quit";
            // _received is cleared for every request and set only after the transfer has
            // succeeded. If receive() throws on the time limit, the client gets the error text and
            // no slot is called with an image left from an earlier request.
            _received = Received::NONE;
            if (command == "loadImage") {
                queue->receive(_image, FOLLOW_LIMIT);
                _received = Received::IMAGE;
            } else if (command == "addToPaintList" || command == "setPaintList") {
                queue->receive(_drawingList, FOLLOW_LIMIT);
                _received = Received::DRAWING_LIST;
            }
            success = _sendCommand(request.object, command.constData(), request.args, reply);
        } catch (const YPeerGoneException& e) {
            std::cerr << "Remote control: request dropped: " << e.what() << std::endl;
            // No reply is sent, as the client that would read it has gone. The flag peerGone is
            // still false here, because the request itself was received.
            continue;
        } catch (const std::exception& e) {
            reply = QString::fromLatin1(e.what());
            success = false;
        }
        const QByteArray line = replyLine(reply, success);
        try {
            queue->send(std::string(line.constData(), std::size_t(line.size())));
        } catch (const YPeerGoneException&) {
            // A quit request is carried out even if its sender did not stay for the reply; for
            // other commands the loop goes on to the next client.
            if (!quit) continue;
        } catch (const std::exception& e) {
            if (_closing) return;
            std::cerr << "Remote control: the message queue failed: " << e.what() << std::endl;
            quitApplication(1);
            return;
        }
        if (quit) {
            quitApplication(0);
            return;
        }
    }
}

bool OstrelInterface::_sendCommand(QObject* object, const char* command, QList<QString> args,
                                   QString& reply) {
    const QByteArray name(command);
    if (!object && name == "quit") {
        // The loop asks the application to quit once the reply is sent.
        reply.clear();
        return true;
    } else if (!object && name == "openMainFrame") {
        // A size of -1 by -1 stands for "not given", and _openMainFrame replaces it by 1200 by
        // 800. Both numbers are needed: a single argument leaves the default in place.
        QSize size(-1, -1);
        if (args.size() >= 2) size = QSize(args[0].toInt(), args[1].toInt());
        QObject* window =
            _openMainFrame(size, isTrue(args, 2, true), isTrue(args, 3, false), isTrue(args, 4, false));
        reply = window ? objectId(window) : QString::fromLatin1(NO_OBJECT);
        return window != nullptr;
    } else if (name == "openSubFrame") {
        QObject* subWindow = _openSubFrame(object, isTrue(args, 0, false));
        reply = subWindow ? objectId(subWindow) : QString::fromLatin1(NO_OBJECT);
        return subWindow != nullptr;
    } else if (name == "close") {
        reply.clear();
        bool placed = false;
        {
            // Held until the close call is posted. _detach needs this mutex too, so an object
            // found in the map cannot finish its destruction in the meantime, and the pointer
            // stays valid for disconnect and invokeMethod.
            QMutexLocker mapLock(&_mapMutex);
            const auto it = _mutexMap.find(object);
            if (it == _mutexMap.end()) return false;
            QRecursiveMutex* lock = it.value();
            lock->lock();
            lock->unlock();
            delete lock;
            _mutexMap.erase(it);
            // The entry is gone already, so _detach has nothing left to do for this object; the
            // waiters are woken below instead.
            disconnect(object, SIGNAL(aboutToTerminate(QObject*)), this, SLOT(_detach(QObject*)));
            // Success means that the call was posted, not that the window has closed. As the
            // object is no longer registered, a waitForClose sent after this returns at once.
            placed = QMetaObject::invokeMethod(object, "close", Qt::QueuedConnection);
        }
        QMutexLocker closeLock(&_closeMutex);
        _closeCondition.wakeAll();
        return placed;
    } else if (name == "waitForClose") {
        reply.clear();
        QMutexLocker closeLock(&_closeMutex);
        // _closeMutex is held from the check to the wait, and those who remove an entry take it
        // before they wake, so a removal between the two cannot be missed. They release _mapMutex
        // first, because isRegistered takes it here while _closeMutex is held. An unknown object
        // returns at once.
        while (isRegistered(object)) {
            _waitingForClose = true;
            _closeCondition.wait(&_closeMutex);
        }
        _waitingForClose = false;
        return true;
    }
    return _callSlot(object, name, args, reply);
}

bool OstrelInterface::_callSlot(QObject* object, const QByteArray& command, const QList<QString>& args,
                                QString& reply) {
    QMutexLocker mapLock(&_mapMutex);
    const auto it = _mutexMap.find(object);
    if (it == _mutexMap.end()) {
        reply = QString::fromLatin1(NO_OBJECT);
        return false;
    }
    // The object's lock is taken before the map is released. With a gap between the two, _detach
    // could delete this lock and the object could be gone before the call.
    QMutexLocker objectLock(it.value());
    mapLock.unlock();

    // The values in call order: what followed the request first, then the
    // request's arguments.
    const qsizetype given = args.size() + (_received == Received::NONE ? 0 : 1);
    const QMetaObject* meta = object->metaObject();
    QMetaMethod method;
    // Inherited methods are searched too, base classes first. The tag restricts remote calls to
    // slots marked API_CALLABLE, and parameterCount may exceed given to leave room for a result
    // parameter.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Slot && m.methodSignature().contains(command) &&
            qstrcmp(m.tag(), "API_CALLABLE") == 0 && m.parameterCount() >= given) {
            method = m;
            break;
        }
    }
    if (!method.isValid()) {
        reply = QString::fromLatin1(NO_METHOD);
        return false;
    }

    // The values live in these arrays until the call returns, since pointers holds only their
    // addresses. For a pointer parameter the address is that of the element in objectValues, one
    // level further out, because Qt expects the address of the argument itself.
    int intValues[MAX_CALL_ARGUMENTS] = {};
    double doubleValues[MAX_CALL_ARGUMENTS] = {};
    QString textValues[MAX_CALL_ARGUMENTS];
    const void* objectValues[MAX_CALL_ARGUMENTS] = {};
    void* pointers[MAX_CALL_ARGUMENTS] = {};
    const QList<QByteArray> types = method.parameterTypes();
    bool callable = method.name() == command && given <= MAX_CALL_ARGUMENTS;
    for (qsizetype i = 0; callable && i < given; ++i) {
        const QByteArray& type = types[i];
        const bool received = _received != Received::NONE && i == 0;
        // A received image or list takes position 0 and shifts the texts by one. For a slot
        // (image, int, QString*) and the argument "5", given is 2: i = 0 is the image, i = 1 reads
        // args[0], and the result parameter has index 2, which makes count 3.
        const QString text = received ? QString() : args[i - (_received == Received::NONE ? 0 : 1)];
        if (type == "int") {
            intValues[i] = text.toInt();
            pointers[i] = &intValues[i];
        } else if (type == "double") {
            doubleValues[i] = text.toDouble();
            pointers[i] = &doubleValues[i];
        } else if (type == "QString") {
            textValues[i] = text;
            pointers[i] = &textValues[i];
        } else if (type == imageType()) {
            // The slot gets the address of a member that the next loadImage overwrites, so it must
            // copy what it wants to keep after the call.
            objectValues[i] = &_image;
            pointers[i] = &objectValues[i];
        } else if (type == drawingListType()) {
            objectValues[i] = &_drawingList;
            pointers[i] = &objectValues[i];
        } else {
            callable = false;
        }
    }

    // The result parameter right after the last argument.
    int intResult = 0;
    quint64 quint64Result = 0;
    double doubleResult = 0.0;
    QString textResult;
    QByteArray resultType;
    qsizetype count = given;
    if (method.parameterCount() > given && given < MAX_CALL_ARGUMENTS) {
        const QByteArray& type = types[given];
        void* result = nullptr;
        if (type == "int*")
            result = &intResult;
        else if (type == "quint64*")
            result = &quint64Result;
        else if (type == "double*")
            result = &doubleResult;
        else if (type == "QString*")
            result = &textResult;
        if (result) {
            resultType = type;
            objectValues[given] = result;
            pointers[given] = &objectValues[given];
            ++count;
        }
    }
    // Exactly the slot found, with exactly its parameters.
    callable = callable && count == method.parameterCount();

    bool called = false, dying = false;
    QString failure;
    if (callable) {
        QGenericArgument a[MAX_CALL_ARGUMENTS];
        for (qsizetype i = 0; i < count; ++i) a[i] = QGenericArgument(types[i].constData(), pointers[i]);
        // The object's lock stays held while this thread waits. If the object's thread is in
        // _detach at that moment, it delivers the posted call itself, and the check for a dying
        // object then prevents the slot from running on a half-destroyed object.
        failure = runIn(object, [&] {
            if ((dying = _isDying(object))) return;
            called = method.invoke(object, Qt::DirectConnection, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                   a[7], a[8], a[9]);
        });
    }
    if (dying) {
        reply = QString::fromLatin1(NO_OBJECT);
        return false;
    }

    if (resultType == "int*")
        reply = QString::number(intResult);
    else if (resultType == "quint64*")
        reply = QString::number(quint64Result);
    else if (resultType == "double*")
        reply = QString::number(doubleResult, 'g', 6);
    else if (resultType == "QString*")
        reply = textResult;
    else
        reply.clear();
    if (!failure.isEmpty()) {
        reply = failure;
        return false;
    }
    return called;
}

QObject* OstrelInterface::_openMainFrame(const QSize& size, bool useShaders, bool hideToolBar,
                                         bool disableClose) {
    if (!_mainFrameMaker) return nullptr;
    std::unique_ptr<ObjectGenerator> generator(_mainFrameMaker(_core, useShaders));
    if (!generator) return nullptr;
    QObject* window = generator->make();
    if (!window) return nullptr;
    // Direct, so a new sub-window is registered before the emitting thread goes on, including one
    // that was not opened through this interface.
    if (!connect(window, SIGNAL(newSubWindowSignal(ostrel::SubWindow*)), this,
                 SLOT(_attach(ostrel::SubWindow*)), Qt::DirectConnection))
        std::cerr << "Remote control: the main window does not announce its sub-windows" << std::endl;
    // The window belongs to its own thread, so its properties are set there. A failure here is
    // only logged, and the window is still registered, shown and returned.
    const QString failure = runIn(window, [&] {
        window->setProperty("size", size == QSize(-1, -1) ? QSize(1200, 800) : size);
        if (hideToolBar) QMetaObject::invokeMethod(window, "hideToolBar", Qt::DirectConnection);
        if (disableClose) QMetaObject::invokeMethod(window, "disableClose", Qt::DirectConnection);
    });
    if (!failure.isEmpty())
        std::cerr << "Remote control: main window set-up: " << failure.toStdString() << std::endl;
    _attach(window);
    QMetaObject::invokeMethod(window, "show", Qt::QueuedConnection);
    return window;
}

QObject* OstrelInterface::_openSubFrame(QObject* mainWindow, bool hideToolButtons) {
    QMutexLocker mapLock(&_mapMutex);
    const auto it = _mutexMap.find(mainWindow);
    if (it == _mutexMap.end()) return nullptr;
    QMutexLocker objectLock(it.value());
    mapLock.unlock();
    // Only a main window makes sub-windows.
    if (mainWindow->metaObject()->indexOfSlot("newSubWindow(ostrel::SubWindow**)") < 0) return nullptr;
    SubWindow* subWindow = nullptr;
    const QString failure = runIn(mainWindow, [&] {
        if (_isDying(mainWindow)) return;
        QMetaObject::invokeMethod(mainWindow, "newSubWindow", Qt::DirectConnection,
                                  Q_ARG(ostrel::SubWindow**, &subWindow));
        if (subWindow && hideToolButtons) subWindow->hideToolButtons();
    });
    // Released before _attach, which needs _mapMutex: _detach holds that mutex while it tries for
    // this lock, so keeping the lock here could leave both threads waiting for each other.
    objectLock.unlock();
    // run() catches this and sends the text as the error reply.
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
    if (!subWindow) return nullptr;
    _attach(subWindow);
    return subWindow;
}

void OstrelInterface::_attach(QObject* object) {
    QMutexLocker lock(&_mapMutex);
    // A new key starts with a null pointer, so the delete below does nothing on a first
    // registration.
    QRecursiveMutex*& entry = _mutexMap[object];
    // A second registration gets a new lock; the one it replaces is free
    // (the server takes object locks only in its own thread, here not in a
    // call).
    delete entry;
    entry = new QRecursiveMutex;
    // Direct, so _detach finishes before the object's destruction continues; a queued call would
    // arrive too late. An object registered twice calls _detach twice, and the second call finds
    // no entry and returns.
    connect(object, SIGNAL(aboutToTerminate(QObject*)), this, SLOT(_detach(QObject*)), Qt::DirectConnection);
}

void OstrelInterface::_attach(SubWindow* subWindow) { _attach(static_cast<QObject*>(subWindow)); }

bool OstrelInterface::_isDying(QObject* object) const {
    // Also runs inside _detach, when a posted call is delivered there, in a thread that already
    // holds _mapMutex; the mutex therefore has to be recursive.
    QMutexLocker lock(&_mapMutex);
    return _dying.contains(object);
}

void OstrelInterface::_detach(QObject* object) {
    {
        QMutexLocker mapLock(&_mapMutex);
        const auto it = _mutexMap.find(object);
        if (it == _mutexMap.end()) return;
        QRecursiveMutex* m = it.value();
        // Marked before the first tryLock, so a call delivered in the loop already finds the
        // object dying.
        _dying.insert(object);
        while (!m->tryLock()) {
            // The server is in a call on this object and waits for this
            // thread: let that call through (it finds the object dying and
            // calls nothing). Only the calls posted to this object are
            // delivered here: the rest of the application is in the middle of
            // a destruction.
            QCoreApplication::sendPostedEvents(object, QEvent::MetaCall);
            // A delivered call runs in this thread and could get past the recursive map mutex, so
            // the entry must be shown to be unchanged before m is used again.
            if (m != _mutexMap.value(object)) qFatal("m == _mutexMap[obj]");
            QThread::yieldCurrentThread();
        }
        _dying.remove(object);
        _mutexMap.remove(object);
        // Unlocked first, since a mutex must not be destroyed while locked. No other thread can be
        // about to take it, as lookups need _mapMutex.
        m->unlock();
        delete m;
    }
    // Taken only after _mapMutex has been released, in keeping with waitForClose, which locks the
    // two in the opposite order.
    QMutexLocker closeLock(&_closeMutex);
    _closeCondition.wakeAll();
}

}  // namespace ostrel
