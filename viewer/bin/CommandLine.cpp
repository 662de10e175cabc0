/*
 * Sorts the arguments into a CommandLine in one forward pass. read() compares each argument with
 * the program's own options first, then lets the two Qt predicates decide whether an option is
 * passed over, and takes what is left as image files. It fills the caller's object as it goes, so
 * after HELP, VERSION or BAD_ARGUMENTS that object still holds what the earlier arguments set.
 */
#include "bin/CommandLine.h"

#include <algorithm>
#include <iterator>

namespace ostrel {

namespace {

// The options every Qt program takes (QGuiApplication and QApplication read
// and remove them), as Qt also accepts them: with one dash or two. Those of
// the first list take the next argument as their value; those of the last
// carry it after '='.
const char* const qtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                          "platformtheme",   "plugin",
                                          "qwindowgeometry", "geometry",
                                          "qwindowicon",     "icon",
                                          "qwindowtitle",    "title",
                                          "session",         "display",
                                          "style",           "stylesheet"};
// Matched as whole names; a match passes over this one argument and nothing after it.
const char* const qtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};
const char* const qtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

// The option's name without its one or two dashes.
QString bareName(const QString& a) { return a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1); }

// The whole name must match: style makes the next argument its value, while style=fusion fails
// here and is left to isQtFlag().
bool isQtOptionWithValue(const QString& name) {
    return std::any_of(std::begin(qtOptionsWithValue), std::end(qtOptionsWithValue),
                       [&](const char* o) { return name == QLatin1String(o); });
}

bool isQtFlag(const QString& name) {
    return std::any_of(std::begin(qtFlags), std::end(qtFlags),
                       [&](const char* o) { return name == QLatin1String(o); }) ||
           std::any_of(std::begin(qtOptionsWithEquals), std::end(qtOptionsWithEquals),
                       [&](const char* o) { return name.startsWith(QLatin1String(o)); });
}

}  // namespace

CommandLine::Action CommandLine::read(const QStringList& arguments, CommandLine& line) {
    // Sets the message and gives the action together, so that no bad command line returns without
    // its error.
    const auto bad = [&line](const QString& error) {
        line.error = error;
        return BAD_ARGUMENTS;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The reference still names the option after i has moved on to its value, as the list does
        // not change.
        const QString& a = arguments[i];
        if (a == QLatin1String("-h") || a == QLatin1String("-help") || a == QLatin1String("--help"))
            return HELP;
        if (a == QLatin1String("-version") || a == QLatin1String("--version")) return VERSION;
        const bool daemon = a == QLatin1String("--daemon");
        const bool preloader = a == QLatin1String("--preloader");
        const bool parentPid = a == QLatin1String("--parent-pid");
        if (daemon || preloader || parentPid) {
            // The next argument is the value whatever it looks like: in --daemon -h the queue id
            // is -h, and no help is printed.
            if (i + 1 >= arguments.size()) return bad(a + QStringLiteral(" needs a value"));
            const QString& value = arguments[++i];
            if (parentPid) {
                bool ok = false;
                // Base 10 is fixed, so 0x1F is refused, as is a number beyond the range of int;
                // parentPid is then 0.
                line.parentPid = value.toInt(&ok, 10);
                if (!ok)
                    return bad(QStringLiteral("the process id of --parent-pid is no decimal number: ") +
                               value);
            } else {
                // The last one wins: --daemon a --preloader b gives PRELOADER with queue id b.
                line.mode = daemon ? DAEMON : PRELOADER;
                line.queueId = value;
            }
        } else if (a == QLatin1String("--disableGLSL")) {
            line.useShaders = false;
        } else if (a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            // The program's own options were compared with their dashes, so -daemon arrives here
            // as daemon and is refused as unknown.
            const QString name = bareName(a);
            if (isQtOptionWithValue(name)) {
                if (i + 1 >= arguments.size()) return bad(a + QStringLiteral(" needs a value"));
                // Without this step the value, such as xcb after -platform, would be read as an
                // image file.
                ++i;
            } else if (!isQtFlag(name)) {
                return bad(QStringLiteral("unknown option ") + a);
            }
        } else {
            // A lone dash and an empty argument also end up here, since an option needs at least
            // one character after its first dash.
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
           "  -version, --version             Print the version of ostrel.\n"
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
