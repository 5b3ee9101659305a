/*
 * Stands in for the hooks: no dialogs, window and start untouched.
 */
#include "app/hooks/TestHooks.h"

namespace atualizar::app::hooks {

std::unique_ptr<IDialogs> scriptedDialogs() {
    return nullptr;
}

void attachWindowDriver(TfrmMain&) {}

void endThisStartWhenAsked() {}

} // namespace atualizar::app::hooks
