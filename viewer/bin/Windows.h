#pragma once
// Where the program gets its main windows. The windows belong to the
// viewer's window library; until it provides the main window, making one
// reports on standard error that windows are not available and ends the
// program with EXIT_NO_WINDOWS.
#include <QObject>

namespace ostrel {

class ObjectGenerator;
class OstrelCore;

constexpr int EXIT_NO_WINDOWS = 3;

// A main window for the registry; closing it quits the application when
// quitOnClose is set. Runs in the registry's (main) thread.
QObject* makeMainWindow(OstrelCore* core, bool useShaders, bool quitOnClose);

// The daemon's generator of main windows (made in the registry's thread,
// quit-on-close off), for the remote-control server.
ObjectGenerator* makeMainWindowGenerator(OstrelCore* core, bool useShaders);

}  // namespace ostrel
