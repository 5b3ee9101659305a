/*
 * Hands the dialog and window hooks to ScriptedEnvDialogs and DemoDriver, and can end the process
 * at start.
 */
#include "app/hooks/TestHooks.h"

#include "app/hooks/DemoDriver.h"
#include "app/hooks/ScriptedEnvDialogs.h"
#include "atualizar/Version.h"
#include "core/Log.h"

#include <QString>

#include <cstdlib>

namespace atualizar::app::hooks {

std::unique_ptr<IDialogs> scriptedDialogs() {
    return ScriptedEnvDialogs::fromEnvironment();
}

void attachWindowDriver(TfrmMain& window) {
    DemoDriver::attachIfRequested(window);
}

void endThisStartWhenAsked() {
    if (qEnvironmentVariable("ATUALIZAR_TEST_START_EXIT") != QString::fromUtf8(kVersion))
        return;
    diagnostics::write(QStringLiteral("início"), QStringLiteral("ATUALIZAR_TEST_START_EXIT: esta versão não inicia"));
    // exit runs static destructors but unwinds no stack: local objects of the callers are not
    // destroyed.
    std::exit(3);
}

} // namespace atualizar::app::hooks
