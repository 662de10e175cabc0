// The viewer ostrel: set-up, command line and run modes (interactive,
// daemon driven over the message queue, preloader).
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QStringList>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <yimage/YMessageQueue.h>

#include "api/OstrelInterface.h"
#include "bin/CheckParent.h"
#include "bin/CommandLine.h"
#include "bin/GlDriverWarmUp.h"
#include "bin/HugePageBlocks.h"
#include "bin/LoopLateness.h"
#include "bin/PreloaderThread.h"
#include "bin/QuitSignals.h"
#include "drawers/DrawerWindow.h"
#include "loader/ReadAhead.h"
#include "model/OstrelCore.h"
#include "model/PathText.h"
#include "preloader/PreloaderClient.h"
#include "reader/ReaderHost.h"
#include "style/GlobalStyle.h"
#include "subwindow/SubWindow.h"
#include "widgets/ErrorDialog.h"
#include "windows/MainWindow.h"

using ostrel::CommandLine;

namespace {

int runInteractive(QApplication& app, const CommandLine& line) {
    // The first file is read while the window is built and the OpenGL
    // driver loaded (each of the three takes a few hundred milliseconds); its
    // view's load task takes the read over.
    if (!line.imageFiles.isEmpty())
        ostrel::ReadAhead::start(ostrel::pathBytes(line.imageFiles.front()).toStdString());
    auto glDriver = std::make_unique<ostrel::GlDriverWarmUp>();
    // The window goes before the registry that it gives its views back to.
    const auto core = std::make_unique<ostrel::OstrelCore>();
    core->setDefaultColorTable(QStringLiteral("High Dynamic Range"));
    const auto window = std::make_unique<ostrel::MainWindow>(*core, line.useShaders, true);
    window->resize(1200, 800);
    for (const QString& file : line.imageFiles) {
        if (ostrel::SubWindow* subWindow = window->newSubWindow()) subWindow->loadFile(file);
    }
    ostrel::ReadAhead::drop();  // when no view took it
    glDriver->wait();
    window->show();
    glDriver.reset();  // the window's context has the driver now
    return app.exec();
}

int runDaemon(QApplication& app, const CommandLine& line) {
    // Neither the registry nor the server is destroyed: they live as long as
    // the process (held here for all of it), the server thread is never
    // joined. Its channel is closed. A daemon refused its channel is the
    // exception below.
    static ostrel::OstrelCore* core = new ostrel::OstrelCore;
    core->setDefaultColorTable(QStringLiteral("Grey Scale"));
    // Errors come inside the handlers of requests and loads, which go on and
    // answer: no dialog may run a loop of its own there (one loop deeper for
    // each error nobody closes, until the stack is gone).
    ostrel::ErrorDialog::setBlocking(false);
    static ostrel::OstrelInterface* server = new ostrel::OstrelInterface(core, line.queueId);
    // The OpenGL driver is loaded while the daemon waits for its first
    // requests, as an interactive start loads it while its window is built:
    // the first view's context finds it loaded instead of loading it on the
    // GUI thread (a few hundred milliseconds). The first context waits for
    // the load to end; the load's connection stays open, and the driver with it.
    static auto* glDriver = new ostrel::GlDriverWarmUp();
    ostrel::DrawerWindow::beforeFirstContext([] { glDriver->wait(); });
    server->start();
    const int code = app.exec();
    server->closeChannel();
    // Not inside the driver while the process ends.
    glDriver->wait();
    // Refused (another daemon serves the id): the registry's threads, just
    // started, end here, before the application they need is gone.
    if (server->refused()) {
        server->wait();
        delete core;
        core = nullptr;
    }
    return code;
}

int runPreloader(QApplication& app, const CommandLine& line) {
    // Lives as long as the process, like the daemon's server.
    static ostrel::PreloaderThread* thread = new ostrel::PreloaderThread(line.queueId.toLatin1());
    thread->start();
    const int code = app.exec();
    thread->closeChannel();
    return code;
}

// Qt's messages while the application object is made: held back, so that a
// window system that cannot start (no display) ends the program with one
// clear line and exit status 1 instead of an abort.
QtMessageHandler qtHandler = nullptr;
QList<std::pair<QtMsgType, QString>> heldMessages;
bool noDisplay = false;

void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("could not connect to display"))) noDisplay = true;
    if (type != QtFatalMsg) {
        heldMessages.append({type, message});
        return;
    }
    const char* display = std::getenv("DISPLAY");
    if (noDisplay || !display || !*display)
        std::fprintf(stderr, "ostrel: cannot connect to a display (DISPLAY %s%s%s)\n",
                     display ? "is \"" : "is not set", display ? display : "", display ? "\"" : "");
    else
        std::fprintf(stderr, "ostrel: the window system cannot start: %s\n",
                     qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
    (void)context;
    std::fflush(stderr);
    std::_Exit(1);
}

// The arguments after the program's name, one character a byte
// (model/PathText.h): a file's name keeps its bytes, also one that is not
// valid UTF-8 (decoding would replace those bytes).
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(ostrel::pathChars(QByteArray(argv[i])));
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::setUpLargeBlocks();
    // Help, version and a bad command line need no display: answered before
    // the application object is made. The arguments of a run are read again
    // from the application, which takes out Qt's own options.
    {
        CommandLine line;
        const QStringList arguments = argumentsOf(argc, argv);
        switch (CommandLine::read(arguments, line)) {
            case CommandLine::HELP:
                std::printf("%s\n", CommandLine::usage());
                return 0;
            case CommandLine::VERSION:
                std::printf("%s\n", qPrintable(CommandLine::version()));
                return 0;
            case CommandLine::BAD_ARGUMENTS:
                std::fprintf(stderr, "ostrel: %s\n%s\n", ostrel::pathBytes(line.error).constData(),
                             CommandLine::usage());
                return 1;
            case CommandLine::RUN:
                break;
        }
    }
    // HDF5 files are read in reader processes, forked by a helper forked
    // here, while the program has one thread and nothing of Qt or libhdf5
    // has started (reader/ReaderHost.h). A program started again as a
    // helper that replaces one gone serves as it here, and never returns.
    ostrel::ReaderHost::start(ostrel::ReaderHost::timeLimitFromEnvironment());

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The family of the viewer's widgets (fontconfig resolves it, to DejaVu
    // Sans on Debian).
    QApplication::setFont(QFont(GLOBALSTYLE::fontFamily, 12));
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("halvren.org"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    QSettings::setDefaultFormat(QSettings::IniFormat);

    qtHandler = qInstallMessageHandler(startupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    for (const auto& [type, message] : std::as_const(heldMessages))
        qtHandler ? qtHandler(type, QMessageLogContext(), message)
                  : (void)std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
    QApplication::setQuitOnLastWindowClosed(false);

    CommandLine line;
    // The application object has taken its own options out of argv.
    if (CommandLine::read(argumentsOf(argc, argv), line) != CommandLine::RUN) {
        std::fprintf(stderr, "ostrel: %s\n%s\n", ostrel::pathBytes(line.error).constData(),
                     CommandLine::usage());
        ostrel::ReaderHost::stop();
        return 1;
    }

    // What earlier programs of this user left when they were killed; a
    // daemon's own channel is left to its open, which replaces it. Until
    // then what a killed daemon of the id left tells a client that comes
    // meanwhile that the other end is gone, where a removed channel would let
    // that client make it, and the daemon would find it taken.
    halvren::imglib::YMessageQueue::removeUnusedChannels(
        line.mode == CommandLine::DAEMON ? line.queueId.toLatin1().toStdString() : std::string());
    ostrel::QuitSignals quitSignals;

    if (line.parentPid > 0) (new ostrel::CheckParent(line.parentPid))->start();
    ostrel::LoopLateness::startIfAsked(&app);

    int code = 0;
    switch (line.mode) {
        case CommandLine::DAEMON:
            code = runDaemon(app, line);
            break;
        case CommandLine::PRELOADER:
            code = runPreloader(app, line);
            break;
        case CommandLine::INTERACTIVE:
            code = runInteractive(app, line);
            break;
    }
    // Every ending comes here: the views' channel to their preloader goes,
    // and the reader helper with its readers and their segments.
    ostrel::PreloaderClient::closeProcessChannel();
    ostrel::ReaderHost::stop();
    quitSignals.endBySignal();
    return code;
}
