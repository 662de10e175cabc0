#pragma once
// The remote-control server of the daemon viewer. A thread that takes one XML
// request at a time from the message queue named at construction, takes the
// image or drawing list that follows it where the command needs one, runs the
// request in the main thread and sends back one XML reply line.
//
// Request: <request objID="..." command="..."><arg value="..."/>...</request>;
// reply: <reply><return value="..."/></reply>, with <error value="..."/>
// after the return element when the request failed. Texts are Latin-1.
// Objects are addressed by their addresses in decimal; the server is 0.
//
// Built-in commands: "quit" and "openMainFrame" (on 0), "openSubFrame",
// "close", "waitForClose"; every other command calls the slot of that name
// that carries the tag API_CALLABLE, as a blocking queued call. "quit" is
// answered with an empty, successful reply before the application is asked
// to quit.
//
// The image or drawing list that follows a request must come within five
// seconds (else the request fails with the time-out). What a client that
// is gone asked for is dropped unanswered, and the next client is served.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

#include <yimage/YDrawingList.h>
#include <yimage/YImage.h>

#include "model/ApiCallable.h"

namespace halvren::imglib {
class YMessageQueue;
}

namespace ostrel {

class ObjectGenerator;
class OstrelCore;
class SubWindow;

namespace test {
class OstrelInterfacePeer;
}

class OstrelInterface : public QThread {
    Q_OBJECT
    // The generated meta-object code sees the whole sub-window class; users
    // of this header need only its name.
    Q_MOC_INCLUDE("subwindow/SubWindow.h")

public:
    // Makes the generator of a main window for the registry with the shader
    // flag (the window is then made in the registry's thread by make()).
    using MainFrameMaker = std::function<ObjectGenerator*(OstrelCore* core, bool useShaders)>;

    // The longest reply line the queue carries, line feed included.
    static constexpr int MAX_REPLY_LENGTH = 4096;

    // Registers the meta types of the callable slots' parameters.
    OstrelInterface(OstrelCore* core, const QString& queueId);
    ~OstrelInterface() override;
    OstrelInterface(const OstrelInterface&) = delete;
    OstrelInterface& operator=(const OstrelInterface&) = delete;

    // Where "openMainFrame" gets its windows: a MainWindowGenerator unless
    // another maker is set (before the thread starts); a maker that gives no
    // generator makes the request answer "NoObject".
    void setMainFrameMaker(MainFrameMaker maker) { _mainFrameMaker = std::move(maker); }

    // An object's identifier: its address as a signed integer of pointer
    // width, widened with its sign, printed as unsigned 64-bit decimal.
    static QString objectId(const QObject* object);
    // The inverse; a missing or unreadable identifier is 0 (null). The
    // pointer is only ever a key of the registered objects.
    static QObject* objectOf(const QString& id);

    // A parsed request. Text that is not well-formed XML, or that holds a
    // document type declaration, gives identifier 0 and an empty command.
    struct Request {
        QObject* object = nullptr;
        QString command;
        QList<QString> args;
    };
    static Request parseRequest(const QString& text);
    // The reply line (Latin-1, one line feed at its end); one longer than
    // MAX_REPLY_LENGTH is replaced by the failed reply "ReplyTooLong".
    static QByteArray replyLine(const QString& text, bool success);

    // Whether the object is registered (made by the server or by a window the
    // server made, not yet closed or destroyed).
    bool isRegistered(QObject* object) const;
    // Closes the channel for good, removing what the server made of it; a
    // request in progress is not answered and the thread serves no more.
    // Called from another thread when the program ends.
    void closeChannel();
    // Whether the thread could not open the channel as its maker (another
    // daemon serves it); then the thread has ended or is ending.
    bool refused() const { return _refused; }

protected:
    // The server loop; returns when the queue cannot be opened or fails,
    // after asking the application to quit with exit code 1, after "quit"
    // has been answered, or once the channel is closed.
    void run() override;

private slots:
    void _attach(QObject* object);
    void _attach(ostrel::SubWindow* subWindow);
    void _detach(QObject* object);

private:
    friend class test::OstrelInterfacePeer;

    enum class Received { NONE, IMAGE, DRAWING_LIST };

    bool _sendCommand(QObject* object, const char* command, QList<QString> args, QString& reply);
    QObject* _openMainFrame(const QSize& size, bool useShaders, bool hideToolBar, bool disableClose);
    QObject* _openSubFrame(QObject* mainWindow, bool hideToolButtons);
    bool _callSlot(QObject* object, const QByteArray& command, const QList<QString>& args, QString& reply);
    bool _isDying(QObject* object) const;

    OstrelCore* _core;
    QMap<QObject*, QRecursiveMutex*> _mutexMap;
    mutable QRecursiveMutex _mapMutex;
    QWaitCondition _closeCondition;
    QMutex _closeMutex;
    // Whether the server waits in a "waitForClose" for a window to go (for
    // tests).
    std::atomic<bool> _waitingForClose{false};
    // Registered objects whose destructors have begun (main thread, under
    // _mapMutex): a call that reaches one of them is not made.
    QSet<QObject*> _dying;
    QString _queueId;
    const std::unique_ptr<halvren::imglib::YMessageQueue> _queue;
    std::atomic<bool> _closing{false};
    std::atomic<bool> _refused{false};

    MainFrameMaker _mainFrameMaker;
    // What followed the request being served: the slot gets a pointer to it
    // first, in front of the request's arguments.
    Received _received = Received::NONE;
    halvren::imglib::YImage _image;
    halvren::imglib::YDrawingList<> _drawingList;
};

}  // namespace ostrel
