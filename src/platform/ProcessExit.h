#pragma once

// The three ways the program ends after it has launched an updater.

namespace atualizar::platform {

// Ends the process now with exit code 0: no destructors, no exit handlers, no window
// events, unflushed output lost. Started programs are not touched.
[[noreturn]] void endImmediately();

// Leaves through the ordinary exit with code 0: exit handlers and the destructors of static
// objects run; objects on the stack (and the event loop) are left as they are.
[[noreturn]] void exitOrdinarily();

// Asks the application's event loop to end with code 0 the next time it runs; returns at
// once. Windows are not closed (no close events). Does nothing without an application object.
void quitWhenLoopRuns();

} // namespace atualizar::platform
