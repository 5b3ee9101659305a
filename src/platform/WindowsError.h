#pragma once

// Windows' own error codes (GetLastError) in words a user reads. Included only by the
// Windows sources of this folder.

#include <QString>

namespace atualizar::platform {

// ERROR_ELEVATION_REQUIRED: the program's manifest asks for the administrator (MinGW's
// headers do not name it).
inline constexpr unsigned long kErrorElevationRequired = 740;

// The code as the program shows it: a Portuguese phrase for the causes a site meets (a full
// disk, no permission, a file another program holds open, a missing file or folder, a program
// of another format, a library or one it needs not found, a program that asks for the
// administrator), followed by "erro N do sistema" and the system's own text; never empty.
// The system's texts hold places for a name ("%1 is not a valid Win32 application."): they
// take `subject` in double quotes, and are left out of the sentence without one.
QString describeWindowsError(unsigned long code, const QString& subject = QString());

// "erro N do sistema" and the system's own text alone (inserts as above), for a caller that
// says the cause in its own words.
QString windowsSystemText(unsigned long code, const QString& subject = QString());

// True for the codes that mean another program holds the file open (the updater still
// running, an antivirus reading it): worth trying again in a moment.
bool isFileInUse(unsigned long code);

} // namespace atualizar::platform
