/*
 * Leaves the library search order as the dynamic linker has it.
 */
#include "platform/LibrarySearch.h"

namespace atualizar::platform {

void restrictLibrarySearch() {}

} // namespace atualizar::platform
