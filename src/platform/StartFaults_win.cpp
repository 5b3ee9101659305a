/*
 * Ignores which StartCall is asked about and answers no failure for either.
 */
#include "platform/StartFaults.h"

namespace atualizar::platform {

unsigned long injectedStartFailure(StartCall) {
    return 0;
}

} // namespace atualizar::platform
