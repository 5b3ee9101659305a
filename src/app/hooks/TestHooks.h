#pragma once

// The ways tests and the demo drive the real program from outside. The program calls them
// always; the build option ATUALIZAR_TEST_HOOKS chooses their source: TestHooks_on.cpp
// (scripted dialogs, demo driver) or TestHooks_off.cpp, where they do nothing and the
// program holds neither their code nor the names of their environment variables.

#include "core/Ports.h"

#include <memory>

namespace atualizar::app {

class TfrmMain;

namespace hooks {

// Dialogs answered from a script and logged to a file when the environment asks for them
// (ScriptedEnvDialogs); nullptr otherwise, and always without the hooks.
std::unique_ptr<IDialogs> scriptedDialogs();

// Lets the demo driver take screenshots of `window` and press a button when the environment
// asks for it (DemoDriver); does nothing otherwise, and always without the hooks.
void attachWindowDriver(TfrmMain& window);

// A version that does not start, for the tests of the program's way back to its previous
// version: when ATUALIZAR_TEST_START_EXIT names this program's version, the process ends here
// with code 3. Does nothing otherwise, and always without the hooks.
void endThisStartWhenAsked();

} // namespace hooks
} // namespace atualizar::app
