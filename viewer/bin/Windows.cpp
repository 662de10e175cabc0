/*
 * Ends the process with EXIT_NO_WINDOWS whenever a main window is asked for, directly or through
 * the generator's virtualmake().
 */
#include "Windows.h"

#include <cstdio>
#include <cstdlib>

#include "ObjectGenerator.h"

namespace ostrel {

namespace {

class MainWindowMaker : public ObjectGenerator {
public:
    MainWindowMaker(OstrelCore* core, bool useShaders) : ObjectGenerator(core), _useShaders(useShaders) {}

protected:
    QObject* virtualmake() override { return makeMainWindow(_core, _useShaders, false); }

private:
    bool _useShaders;
};

}  // namespace

QObject* makeMainWindow(OstrelCore*, bool, bool) {
    std::fflush(stdout);
    std::fputs("ostrel: windows are not available yet\n", stderr);
    std::fflush(stderr);
    // _Exit() runs no destructors or atexit handlers and may leave buffered output unwritten,
    // hence the flushes before it.
    std::_Exit(EXIT_NO_WINDOWS);
}

ObjectGenerator* makeMainWindowGenerator(OstrelCore* core, bool useShaders) {
    return new MainWindowMaker(core, useShaders);
}

}  // namespace ostrel
