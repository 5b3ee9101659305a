#include "platform/LibrarySearch.h"

#include <windows.h>

namespace atualizar::platform {

void restrictLibrarySearch() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

} // namespace atualizar::platform
