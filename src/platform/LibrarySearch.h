#pragma once

// Where the system looks for the libraries the program loads after it has started.

namespace atualizar::platform {

// Called first in main, before anything loads a library: on Windows, every library loaded
// by name from then on (Qt's plugins, the Firebird client, what the system loads for us) is
// looked for only in the program's folder and the system folders, never in the current
// folder nor on PATH, where anyone who can write a file there would have it run in our
// process (SetDefaultDllDirectories). Nothing elsewhere: the dynamic linker takes only what
// the system and the program's own paths name. Never fails; an older Windows that cannot do
// it keeps its own order.
void restrictLibrarySearch();

} // namespace atualizar::platform
