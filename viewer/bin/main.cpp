// The viewer ostrel: set-up, command line and run modes (interactive,
// daemon driven over the message queue, preloader).
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QSize>
#include <QStyleFactory>
#include <cstdio>

#include "CheckParent.h"
#include "CommandLine.h"
#include "GlobalStyle.h"
#include "OstrelCore.h"
#include "OstrelInterface.h"
#include "PreloaderThread.h"
#include "Windows.h"

using ostrel::CommandLine;

namespace {

int runInteractive(QApplication& app, const CommandLine& line) {
    auto* core = new ostrel::OstrelCore;
    core->setDefaultColorTable(QStringLiteral("High Dynamic Range"));
    QObject* window = ostrel::makeMainWindow(core, line.useShaders, true);
    window->setProperty("size", QSize(1200, 800));
    for (const QString& file : line.imageFiles) {
        QObject* subWindow = nullptr;
        QObject** result = &subWindow;
        QMetaObject::invokeMethod(window, "newSubWindow", Qt::DirectConnection,
                                  QGenericArgument("SubWindow**", &result));
        if (subWindow)
            QMetaObject::invokeMethod(subWindow, "loadFile", Qt::DirectConnection, Q_ARG(QString, file));
    }
    QMetaObject::invokeMethod(window, "show", Qt::DirectConnection);
    const int code = app.exec();
    delete core;
    return code;
}

int runDaemon(QApplication& app, const CommandLine& line) {
    // Neither the registry nor the server is destroyed: the server thread is
    // never joined and ends with the process.
    auto* core = new ostrel::OstrelCore;
    core->setDefaultColorTable(QStringLiteral("Grey Scale"));
    auto* server = new ostrel::OstrelInterface(core, line.queueId);
    server->setMainFrameMaker(ostrel::makeMainWindowGenerator);
    server->start();
    return app.exec();
}

int runPreloader(QApplication& app, const CommandLine& line) {
    auto* thread = new ostrel::PreloaderThread(line.queueId.toLatin1());
    thread->start();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The family of the viewer's widgets (fontconfig resolves it, to DejaVu
    // Sans on Debian).
    QApplication::setFont(QFont(GLOBALSTYLE::fontFamily, 12));
    QCoreApplication::setOrganizationName(QStringLiteral("HALVREN"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("halvren.org"));
    QCoreApplication::setApplicationName(QStringLiteral("OSTREL"));
    QSettings::setDefaultFormat(QSettings::IniFormat);

    QApplication app(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
    QApplication::setQuitOnLastWindowClosed(false);

    CommandLine line;
    switch (CommandLine::read(app.arguments().mid(1), line)) {
        case CommandLine::HELP:
            std::printf("%s\n", CommandLine::usage());
            return 0;
        case CommandLine::VERSION:
            std::printf("%s\n", qPrintable(CommandLine::version()));
            return 0;
        case CommandLine::BAD_ARGUMENTS:
            std::printf("%s\n", CommandLine::usage());
            return 1;
        case CommandLine::RUN:
            break;
    }

    if (line.parentPid > 0) (new ostrel::CheckParent(line.parentPid))->start();

    switch (line.mode) {
        case CommandLine::DAEMON:
            return runDaemon(app, line);
        case CommandLine::PRELOADER:
            return runPreloader(app, line);
        case CommandLine::INTERACTIVE:
            break;
    }
    return runInteractive(app, line);
}
