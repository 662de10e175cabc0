#pragma once
// The process-wide table of held keys: which Qt key codes were last seen
// pressed. The main window's application event filter fills it
// (MainWindowEventControl, which also answers keyPressed from it); any code
// may ask it, from any thread.

namespace ostrel {

// True when the last recorded event of key was a press; a key never recorded
// is entered as released and answers false.
bool keyHeld(int key);

// Records key as pressed (true) or released (false).
void setKeyPressed(int key, bool pressed);

}  // namespace ostrel
