#include "bin/CommandLine.h"

namespace ostrel {

CommandLine::Action CommandLine::read(const QStringList& arguments, CommandLine& line) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-help") || a == QLatin1String("--help")) return HELP;
        if (a == QLatin1String("-version") || a == QLatin1String("--version")) return VERSION;
        const bool daemon = a == QLatin1String("--daemon");
        const bool preloader = a == QLatin1String("--preloader");
        const bool parentPid = a == QLatin1String("--parent-pid");
        if (daemon || preloader || parentPid) {
            if (i + 1 >= arguments.size()) return BAD_ARGUMENTS;
            const QString& value = arguments[++i];
            if (parentPid) {
                bool ok = false;
                line.parentPid = value.toInt(&ok, 10);
                if (!ok) return BAD_ARGUMENTS;
            } else {
                line.mode = daemon ? DAEMON : PRELOADER;
                line.queueId = value;
            }
        } else if (a == QLatin1String("--disableGLSL")) {
            line.useShaders = false;
        } else {
            line.imageFiles.append(a);
        }
    }
    return RUN;
}

const char* CommandLine::usage() {
    return "usage: ostrel [options] [ <image_file_1> [ image_file_2 [...]] ]\n"
           "\n"
           " options:\n"
           "  -h, -help, --help               Print this help text.\n"
           "  --disableGLSL                   Disable OpenGL shaders\n"
           "  --daemon <message queue id>  Run as daemon. For internal use only.\n"
           "  --preloader <message queue id>  Run as preloader. For internal use only.\n"
           "  --parent-pid <pid>  Pid of parent process. For internal use only.\n"
           "\n"
           "  <image_file 1> [ image_file _2 [...]] \n"
           "     Display image_file_1, image_file_2, ... in separate windows.\n";
}

QString CommandLine::version() { return QStringLiteral("ostrel " OSTREL_VERSION); }

}  // namespace ostrel
