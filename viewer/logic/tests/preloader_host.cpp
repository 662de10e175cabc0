// The preloader's test host: a Qt application whose second thread serves the
// channel named by the argument, as the program's preloader mode does. Says
// "ready" on standard output once the channel is open.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "preloader/PreloaderService.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    alarm(300);  // never outlive a test that went wrong
    QCoreApplication app(argc, argv);
    const std::string id = argv[1];
    // A thread of the standard library: ThreadSanitizer sees its accesses.
    std::thread thread([&app, id] {
        try {
            ostrel::PreloaderService service(id);
            std::cout << "ready" << std::endl;
            service.run();
        } catch (const std::exception& e) {
            std::cerr << "Preloader: serving ended: " << e.what() << std::endl;
        }
        QMetaObject::invokeMethod(
            &app, [&app] { app.exit(1); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    thread.join();
    return code;
}
