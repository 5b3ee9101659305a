#include "platform/SelfUpdate.h"

namespace atualizar::platform {

// The Debian package's files are apt's: a program that replaced them would be undone, or
// undo apt, at the next upgrade.
bool programUpdatesItself() {
    return false;
}

} // namespace atualizar::platform
