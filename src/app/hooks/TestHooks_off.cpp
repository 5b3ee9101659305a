/*
 * Answers both hooks with nothing: no dialogs, no window driver.
 */
#include "app/hooks/TestHooks.h"

namespace atualizar::app::hooks {

std::unique_ptr<IDialogs> scriptedDialogs() {
    return nullptr;
}

void attachWindowDriver(TfrmMain&) {}

} // namespace atualizar::app::hooks
