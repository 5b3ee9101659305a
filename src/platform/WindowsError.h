#pragma once

// Windows' own error codes (GetLastError) in words a user reads. Included only by the
// Windows sources of this folder.

#include <QString>

namespace atualizar::platform {

// The code as the program shows it: a Portuguese phrase for the causes a site meets (a full
// disk, no permission, a file another program holds open, a missing file or folder), followed
// by "erro N do sistema" and the system's own text; never empty.
QString describeWindowsError(unsigned long code);

// True for the codes that mean another program holds the file open (the updater still
// running, an antivirus reading it): worth trying again in a moment.
bool isFileInUse(unsigned long code);

} // namespace atualizar::platform
