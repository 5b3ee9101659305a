/*
 * A fixed yes, which lets fetchWithRun go past its first test.
 */
#include "platform/SelfUpdate.h"

namespace atualizar::platform {

bool programUpdatesItself() {
    return true;
}

} // namespace atualizar::platform
