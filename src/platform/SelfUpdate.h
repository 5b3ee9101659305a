#pragma once

// Whether this system lets the program put a new version of itself in place. On Windows the
// program runs its own installer; elsewhere the package manager owns the program's files, and
// the program only says which version is published.

namespace atualizar::platform {

bool programUpdatesItself();

} // namespace atualizar::platform
