#pragma once
// The command line of ostrel, reduced to the values the run modes need.
#include <QString>
#include <QStringList>

namespace ostrel {

struct CommandLine {
    enum Mode { INTERACTIVE, DAEMON, PRELOADER };
    // What reading the arguments asks for: run a mode, or end at once with
    // the exit code after printing the usage or the version.
    enum Action { RUN, HELP, VERSION, BAD_ARGUMENTS };

    Mode mode = INTERACTIVE;
    QString queueId;
    int parentPid = 0;
    bool useShaders = true;
    QStringList imageFiles;
    // What is wrong with a bad command line, one line without the program's
    // name ("unknown option --bogus").
    QString error;

    // Reads the arguments after the program name in order, each given one
    // character a byte (model/PathText.h), so that an image file's name and
    // the queue id keep their bytes. Help and version
    // act when they are reached (later arguments are not read). A missing
    // option value, a parent pid that is not a decimal integer and an
    // option the usage does not list make a bad command line; the options
    // of Qt's own (-platform, -style, ...), which the application object
    // takes out, are passed over with their values. Every other argument is
    // an image file.
    static Action read(const QStringList& arguments, CommandLine& line);

    static const char* usage();
    static QString version();
};

}  // namespace ostrel
