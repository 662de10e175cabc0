// The remote-control server in this process over test windows that carry
// callable slots, driven by clients in processes of their own: a C++ client
// on the message queue and a Python script on yimage's message queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YDrawingList.h>
#include <yimage/YImage.h>

#include "ApiTestKit.h"
#include "OstrelInterfacePeer.h"
#include "api/OstrelInterface.h"
#include "model/ObjectGenerator.h"
#include "model/OstrelCore.h"
#include "subwindow/SubWindow.h"

using apitest::Child;
using apitest::eventually;
using halvren::imglib::YDrawingList;
using halvren::imglib::YImage;
using ostrel::OstrelInterface;

namespace ostrel {

// Stands in for a main window: records what the server does to it, and
// carries callable slots of every parameter and result type. It makes no
// sub-windows (the real windows are driven in the program's tests).
class TestMainWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSize size READ size WRITE resize)

public:
    TestMainWindow() { all().push_back(this); }
    ~TestMainWindow() override {
        dying = true;
        emit aboutToTerminate(this);
        std::erase(all(), this);
    }
    static std::vector<TestMainWindow*>& all() {
        static std::vector<TestMainWindow*> windows;
        return windows;
    }
    QSize size() const { return _size; }
    void resize(const QSize& size) { _size = size; }

    static inline int callsWhileDying = 0;
    bool dying = false;
    bool toolBarHidden = false, closeDisabled = false;
    int shown = 0, hidden = 0, subWindowsAsked = 0;
    double foreground = 0, background = 0;
    YImage image;
    YDrawingList<> paintList;
    QString title;

signals:
    void aboutToTerminate(QObject* object);
    void newSubWindowSignal(ostrel::SubWindow* subWindow);

public slots:
    void newSubWindow(ostrel::SubWindow** made) {
        ++subWindowsAsked;
        *made = nullptr;
    }
    API_CALLABLE void showToolBar() { toolBarHidden = false; }
    API_CALLABLE void hideToolBar() { toolBarHidden = true; }
    API_CALLABLE void disableClose() { closeDisabled = true; }
    API_CALLABLE void subFrames(QString* returnList) { *returnList = QStringLiteral("1\n2\n"); }
    API_CALLABLE void setContrast(double f, double b) {
        if (dying) ++callsWhileDying;
        foreground = f;
        background = b;
    }
    API_CALLABLE void loadImage(const halvren::imglib::YImage* loaded) { image = *loaded; }
    API_CALLABLE void setPaintList(const halvren::imglib::YDrawingList<>* list) { paintList = *list; }
    API_CALLABLE void addToPaintList(const halvren::imglib::YDrawingList<>* list) {
        for (std::size_t i = 0; i < list->size(); ++i) paintList.pushBack((*list)[i]);
    }
    API_CALLABLE void setTitle(QString windowTitle) { title = windowTitle; }
    API_CALLABLE void windowTitle(QString* text) { *text = title; }
    API_CALLABLE void contrastSum(double* sum) { *sum = foreground + background; }
    API_CALLABLE void paintListSize(int* size) { *size = int(paintList.size()); }
    API_CALLABLE void pixelCount(quint64* count) { *count = image.size(); }
    API_CALLABLE void longText(int length, QString* text) { *text = QString(length, QLatin1Char('x')); }
    API_CALLABLE void fail() { throw halvren::YRuntimeException("the slot failed"); }
    void show() { ++shown; }
    void hide() { ++hidden; }
    void close() { deleteLater(); }

private:
    QSize _size{100, 100};
};

// A window that tells when another thread (the server) looks at its class:
// the server then holds the window's lock and is about to call into it.
class WatchedWindow : public TestMainWindow {
public:
    const QMetaObject* metaObject() const override {
        if (QThread::currentThread() != thread()) lookedAt = true;
        return TestMainWindow::metaObject();
    }
    mutable std::atomic<bool> lookedAt{false};
};

class TestWindowGenerator : public ObjectGenerator {
public:
    using ObjectGenerator::ObjectGenerator;

protected:
    QObject* virtualmake() override { return watched ? new WatchedWindow : new TestMainWindow; }

public:
    static inline bool watched = false;
};

}  // namespace ostrel

using ostrel::TestMainWindow;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string request(const std::string& id, const std::string& command,
                    const std::vector<std::string>& args = {}) {
    std::string text = "<request objID=\"" + id + "\" command=\"" + command + "\">";
    for (const auto& a : args) text += "<arg value=\"" + a + "\"/>";
    return text + "</request>";
}

std::string ok(const std::string& value) { return "<reply><return value=\"" + value + "\"/></reply>\n"; }
std::string failed(const std::string& value) {
    return "<reply><return value=\"" + value + "\"/><error value=\"" + value + "\"/></reply>\n";
}

// A server on a channel of its own, served by this thread's event loop while
// a client runs. The server thread blocks on its channel for the rest of the
// process (it is never stopped, as in the program); the channel's objects
// are removed at the end of the test.
class RemoteControl : public ::testing::Test {
protected:
    void SetUp() override {
        _id = apitest::uniqueId("api");
        _server = new OstrelInterface(core(), q(_id));
        _server->setMainFrameMaker([](ostrel::OstrelCore* c, bool) -> ostrel::ObjectGenerator* {
            return new ostrel::TestWindowGenerator(c);
        });
        _server->start();
        ASSERT_TRUE(apitest::channelOpen(_id));
    }
    void TearDown() override {
        for (TestMainWindow* w : std::vector<TestMainWindow*>(TestMainWindow::all())) delete w;
        // A server whose thread returned (after "quit") is done with.
        if (_server->wait(QDeadlineTimer(0))) delete _server;
        apitest::removeChannel(_id);
    }
    static ostrel::OstrelCore* core() {
        static auto* registry = new ostrel::OstrelCore;
        return registry;
    }

    // Runs a client with the steps; returns what it printed.
    std::string client(const QStringList& steps, bool python = false) {
        QStringList args;
        QString program = QStringLiteral(OSTREL_API_CLIENT);
        auto env = QProcessEnvironment::systemEnvironment();
        if (python) {
#ifdef YIMAGE_PYTHON_DIR
            program = QStringLiteral("/usr/bin/python3");
            args << QStringLiteral(OSTREL_API_PY_CLIENT);
            env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(YIMAGE_PYTHON_DIR));
#endif
        }
        args << q(_id) << steps;
        Child child(program, args, env);
        EXPECT_TRUE(child.finish()) << child.out();
        EXPECT_EQ(child.exitCode(), 0) << child.out() << child.err();
        return child.out();
    }
    // One request and its reply.
    std::string call(const std::string& text) { return client({q("send:" + text), QStringLiteral("reply")}); }
    std::string call(const std::string& id, const std::string& command,
                     const std::vector<std::string>& args = {}) {
        return call(request(id, command, args));
    }
    // The identifier in a successful reply.
    static std::string idOf(const std::string& reply) {
        const auto begin = reply.find("value=\"") + 7;
        return reply.substr(begin, reply.find('"', begin) - begin);
    }
    template <class T>
    static T* object(const std::string& id) {
        return static_cast<T*>(OstrelInterface::objectOf(q(id)));
    }

    std::string _id;
    OstrelInterface* _server = nullptr;
};

TEST(RemoteControlForms, IdentifiersRequestsAndReplies) {
    QObject o;
    const QString id = OstrelInterface::objectId(&o);
    EXPECT_EQ(OstrelInterface::objectOf(id), &o);
    EXPECT_EQ(id.toULongLong(), quint64(reinterpret_cast<quintptr>(&o)));
    for (const char* bad : {"", "x1", "-", "12a"})
        EXPECT_EQ(OstrelInterface::objectOf(QString::fromLatin1(bad)), nullptr);
    EXPECT_EQ(OstrelInterface::objectId(nullptr), QStringLiteral("0"));

    // The first request anywhere; args at any depth, in document order.
    const auto r = OstrelInterface::parseRequest(QStringLiteral(
        "<doc><request objID=\"42\" command=\"setViewport\"><arg value=\"1\"/><g><arg value=\"2\"/></g><arg/>"
        "</request><request command=\"other\"/></doc>"));
    EXPECT_EQ(r.object, OstrelInterface::objectOf(QStringLiteral("42")));
    EXPECT_EQ(r.command, QStringLiteral("setViewport"));
    EXPECT_EQ(r.args, (QList<QString>{QStringLiteral("1"), QStringLiteral("2"), QString()}));

    // Not XML, or with a document type declaration (no entity is expanded):
    // identifier 0 and no command.
    for (const char* text : {"not xml", "<request objID=\"42\" command=\"quit\">", "",
                             "<!DOCTYPE r [<!ENTITY e \"quit\">]><request objID=\"0\" command=\"&e;\"/>",
                             "<!DOCTYPE request><request objID=\"42\" command=\"close\"/>"}) {
        const auto bad = OstrelInterface::parseRequest(QString::fromLatin1(text));
        EXPECT_EQ(bad.object, nullptr) << text;
        EXPECT_TRUE(bad.command.isEmpty()) << text;
    }

    // The meta types of the callable slots' parameters, by their names.
    const OstrelInterface unstarted(nullptr, QStringLiteral("unused"));
    for (const char* name :
         {"SubWindow**", "int*", "double*", "QString*", "QObject**", "halvren::imglib::YImage",
          "const halvren::imglib::YImage*", "const halvren::imglib::YImage**",
          "const halvren::imglib::YDrawingList<>*", "const halvren::imglib::YDrawingList<>**"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

    EXPECT_EQ(OstrelInterface::replyLine(QStringLiteral("7"), true).toStdString(), ok("7"));
    EXPECT_EQ(OstrelInterface::replyLine(QStringLiteral("NoObject"), false).toStdString(),
              failed("NoObject"));
    // Line breaks survive as character references; the line is one line.
    const std::string lines =
        OstrelInterface::replyLine(QStringLiteral("a\nb\r\n<&\"\xe9"), true).toStdString();
    EXPECT_EQ(lines, "<reply><return value=\"a&#xa;b&#xd;&#xa;&lt;&amp;&quot;\xe9\"/></reply>\n");
    // Too long for the queue: an error reply instead.
    EXPECT_EQ(OstrelInterface::replyLine(QString(4062, QLatin1Char('x')), true).size(), 4096);
    EXPECT_EQ(OstrelInterface::replyLine(QString(4063, QLatin1Char('x')), true).toStdString(),
              failed("ReplyTooLong"));
}

TEST_F(RemoteControl, WindowsByAddressAndEveryReplyWordForWord) {
    // A main window of the default size, shown, registered.
    const std::string main = idOf(call("0", "openMainFrame"));
    auto* window = object<TestMainWindow>(main);
    ASSERT_EQ(TestMainWindow::all().size(), 1u);
    ASSERT_EQ(window, TestMainWindow::all().front());
    EXPECT_TRUE(eventually([&] { return window->shown == 1; }));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_FALSE(window->toolBarHidden);
    EXPECT_FALSE(window->closeDisabled);
    EXPECT_TRUE(_server->isRegistered(window));
    // One argument: ignored, the default size.
    const std::string second = idOf(call("0", "openMainFrame", {"640"}));
    EXPECT_EQ(object<TestMainWindow>(second)->size(), QSize(1200, 800));
    const std::string third = idOf(call("0", "openMainFrame", {"640", "480", "1", "1", "1"}));
    EXPECT_EQ(object<TestMainWindow>(third)->size(), QSize(640, 480));
    EXPECT_TRUE(object<TestMainWindow>(third)->toolBarHidden);
    EXPECT_TRUE(object<TestMainWindow>(third)->closeDisabled);

    // The window is asked for a sub-window; one that makes none answers
    // "NoObject".
    EXPECT_EQ(call(main, "openSubFrame"), failed("NoObject"));
    EXPECT_EQ(call(main, "openSubFrame", {"1"}), failed("NoObject"));
    EXPECT_EQ(window->subWindowsAsked, 2);

    struct Case {
        std::string id, command;
        std::vector<std::string> args;
        std::string reply;
    };
    const Case cases[] = {
        {main, "subFrames", {}, ok("1&#xa;2&#xa;")},
        {main, "setContrast", {"100", "5"}, ok("")},
        {main, "contrastSum", {}, ok("105")},
        {main, "setContrast", {"1"}, failed("")},
        {main, "setCont", {"7", "8"}, failed("")},
        {main, "contrastSum", {}, ok("105")},
        {main, "noSuchCommand", {}, failed("NoMethod")},
        {"0", "openSubFrame", {}, failed("NoObject")},
        {"12345", "setContrast", {"1", "2"}, failed("NoObject")},
        {"0", "setContrast", {"1", "2"}, failed("NoObject")},
        {main, "setTitle", {"one two"}, ok("")},
        {main, "windowTitle", {}, ok("one two")},
        {main, "longText", {"4000"}, ok(std::string(4000, 'x'))},
        {main, "longText", {"4070"}, failed("ReplyTooLong")},
        {main, "fail", {}, failed("the slot failed")},
        // Not tagged callable: the untagged slots are out of reach, also when
        // a callable slot's name contains the command.
        {main, "hide", {}, failed("")},
        {main, "show", {}, failed("")},
        {main, "newSubWindow", {}, failed("NoMethod")},
        {main, "close2", {}, failed("NoMethod")},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.id, c.command, c.args), c.reply) << c.command;
    EXPECT_EQ(window->foreground, 100);
    EXPECT_EQ(window->background, 5);
    EXPECT_EQ(window->hidden, 0);
    EXPECT_EQ(window->shown, 1);
    EXPECT_EQ(window->title, QStringLiteral("one two"));

    // Arguments nested deeper, still in document order.
    EXPECT_EQ(call("<r><request objID=\"" + main +
                   "\" command=\"setContrast\"><a><arg value=\"3\"/></a>"
                   "<arg value=\"4\"/></request></r>"),
              ok(""));
    EXPECT_EQ(window->foreground, 3);
    EXPECT_EQ(window->background, 4);
    // Text that is not XML, and a document type declaration.
    EXPECT_EQ(call("this is not xml"), failed("NoObject"));
    EXPECT_EQ(call("<!DOCTYPE request><request objID=\"" + main +
                   "\" command=\"setContrast\"><arg value=\"9\"/>"
                   "<arg value=\"9\"/></request>"),
              failed("NoObject"));
    EXPECT_EQ(window->foreground, 3);

    // Images and drawing lists follow their requests on the queue.
    EXPECT_EQ(client({q("send:" + request(main, "loadImage")), QStringLiteral("image:7:5"),
                      QStringLiteral("reply")}),
              ok(""));
    ASSERT_EQ(window->image.width(), 7);
    ASSERT_EQ(window->image.height(), 5);
    EXPECT_EQ(window->image.pixel<int>(3, 2, -1), 17);
    EXPECT_EQ(call(main, "pixelCount"), ok("35"));
    EXPECT_EQ(client({q("send:" + request(main, "setPaintList")), QStringLiteral("list:2"),
                      QStringLiteral("reply"), q("send:" + request(main, "addToPaintList")),
                      QStringLiteral("list:1"), QStringLiteral("reply")}),
              ok("") + ok(""));
    EXPECT_EQ(window->paintList.size(), 5u);
    EXPECT_EQ(call(main, "paintListSize"), ok("5"));

    // "close", then "waitForClose": both at once; the window then goes.
    QPointer<TestMainWindow> closing(object<TestMainWindow>(third));
    EXPECT_EQ(client({q("send:" + request(third, "close")), QStringLiteral("reply"),
                      q("send:" + request(third, "waitForClose")), QStringLiteral("reply")}),
              ok("") + ok(""));
    EXPECT_TRUE(eventually([&] { return closing.isNull(); }));
    EXPECT_EQ(call(third, "setContrast", {"1", "2"}), failed("NoObject"));
    EXPECT_EQ(call(third, "close"), failed(""));
    EXPECT_TRUE(_server->isRegistered(window));
}

TEST_F(RemoteControl, WaitForCloseAnswersOnceTheWindowIsDestroyed) {
    const std::string main = idOf(call("0", "openMainFrame"));
    Child waiter(QStringLiteral(OSTREL_API_CLIENT),
                 {q(_id), q("send:" + request(main, "waitForClose")), QStringLiteral("reply")});
    // Still waiting while the window lives (once the server is in the call).
    ASSERT_TRUE(eventually([&] { return ostrel::test::OstrelInterfacePeer(*_server).waitsForClose(); }));
    EXPECT_TRUE(waiter.running());
    EXPECT_EQ(waiter.out(), "");
    // The user closes the window.
    delete object<TestMainWindow>(main);
    ASSERT_TRUE(waiter.finish());
    EXPECT_EQ(waiter.out(), ok(""));
    EXPECT_EQ(call(main, "setContrast", {"1", "2"}), failed("NoObject"));
    EXPECT_EQ(call(main, "waitForClose"), ok(""));
}

// The window is destroyed while the server waits in a call on it: the call
// reaches no half-destroyed window, and the reply says there is no object.
TEST_F(RemoteControl, AWindowDestroyedDuringACallIsNotCalled) {
    ostrel::TestWindowGenerator::watched = true;
    const std::string main = idOf(call("0", "openMainFrame"));
    ostrel::TestWindowGenerator::watched = false;
    auto* window = dynamic_cast<ostrel::WatchedWindow*>(object<TestMainWindow>(main));
    ASSERT_NE(window, nullptr);
    window->lookedAt = false;
    Child caller(QStringLiteral(OSTREL_API_CLIENT),
                 {q(_id), q("send:" + request(main, "setContrast", {"1", "2"})), QStringLiteral("reply")});
    // This thread turns no events until the server is in its call.
    QElapsedTimer timer;
    timer.start();
    while (!window->lookedAt && timer.elapsed() < 20000) ::usleep(100);
    ASSERT_TRUE(window->lookedAt);
    delete window;
    ASSERT_TRUE(caller.finish());
    EXPECT_EQ(caller.out(), failed("NoObject"));
    EXPECT_EQ(TestMainWindow::callsWhileDying, 0);
    EXPECT_EQ(call(main, "setContrast", {"1", "2"}), failed("NoObject"));
}

TEST_F(RemoteControl, QuitIsAnsweredThenEndsTheApplication) {
    // The application's own loop: a quit request ends only that one.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(20000);
    Child quitter(QStringLiteral(OSTREL_API_CLIENT),
                  {q(_id), q("send:" + request("0", "quit")), QStringLiteral("reply")});
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_TRUE(quitter.finish());
    EXPECT_EQ(quitter.out(), ok(""));
}

TEST_F(RemoteControl, PythonClientWithLatin1TextImageAndDrawingList) {
#ifndef YIMAGE_PYTHON_DIR
    GTEST_SKIP() << "the Python module is not built";
#else
    const std::string main =
        idOf(client({q("send:" + request("0", "openMainFrame")), QStringLiteral("reply")}, true));
    auto* w = object<TestMainWindow>(main);
    ASSERT_EQ(w, TestMainWindow::all().at(0));
    const std::string out =
        client({q("send:" + request(main, "loadImage")), QStringLiteral("image:6:4"), QStringLiteral("reply"),
                q("send:" + request(main, "setPaintList")), QStringLiteral("list:1"), QStringLiteral("reply"),
                // Latin-1 on the wire both ways; the script's stdout is UTF-8.
                q("send:" + request(main, "setTitle", {"R\xc3\xa9glage"})), QStringLiteral("reply"),
                q("send:" + request(main, "windowTitle")), QStringLiteral("reply"),
                q("send:" + request(main, "subFrames")), QStringLiteral("reply")},
               true);
    EXPECT_EQ(out, ok("") + ok("") + ok("") + ok("R\xc3\xa9glage") + ok("1&#xa;2&#xa;"));
    EXPECT_EQ(w->title, QString::fromUtf8("R\xc3\xa9glage"));
    ASSERT_EQ(w->image.width(), 6);
    ASSERT_EQ(w->image.height(), 4);
    EXPECT_EQ(w->image.pixel<int>(5, 3, -1), 23);
    EXPECT_EQ(w->paintList.size(), 2u);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apitest::Environment);
    return RUN_ALL_TESTS();
}

#include "test_api.moc"
