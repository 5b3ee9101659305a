/*
 * Forwards both hooks to ScriptedEnvDialogs and DemoDriver, whose own environment checks decide
 * whether anything becomes active.
 */
#include "app/hooks/TestHooks.h"

#include "app/hooks/DemoDriver.h"
#include "app/hooks/ScriptedEnvDialogs.h"

namespace atualizar::app::hooks {

std::unique_ptr<IDialogs> scriptedDialogs() {
    return ScriptedEnvDialogs::fromEnvironment();
}

void attachWindowDriver(TfrmMain& window) {
    DemoDriver::attachIfRequested(window);
}

} // namespace atualizar::app::hooks
