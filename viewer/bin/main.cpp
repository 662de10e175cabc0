// The viewer ostrel: set-up, command line and run modes (interactive,
// daemon driven over the message queue, preloader).
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QStyleFactory>
#include <cstdio>
#include <memory>

#include "api/OstrelInterface.h"
#include "bin/CheckParent.h"
#include "bin/CommandLine.h"
#include "bin/PreloaderThread.h"
#include "model/OstrelCore.h"
#include "style/GlobalStyle.h"
#include "subwindow/SubWindow.h"
#include "windows/MainWindow.h"

using ostrel::CommandLine;

namespace {

int runInteractive(QApplication& app, const CommandLine& line) {
    // The window goes before the registry that it gives its views back to.
    const auto core = std::make_unique<ostrel::OstrelCore>();
    core->setDefaultColorTable(QStringLiteral("High Dynamic Range"));
    const auto window = std::make_unique<ostrel::MainWindow>(*core, line.useShaders, true);
    window->resize(1200, 800);
    for (const QString& file : line.imageFiles) {
        if (ostrel::SubWindow* subWindow = window->newSubWindow()) subWindow->loadFile(file);
    }
    window->show();
    return app.exec();
}

int runDaemon(QApplication& app, const CommandLine& line) {
    // Neither the registry nor the server is destroyed: the server thread is
    // never joined and ends with the process.
    auto* core = new ostrel::OstrelCore;
    core->setDefaultColorTable(QStringLiteral("Grey Scale"));
    auto* server = new ostrel::OstrelInterface(core, line.queueId);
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
