#pragma once

// The system's error numbers in words a user reads.

#include <QString>

namespace atualizar::platform {

// The C library's error number `code` (errno) as the program shows it: a Portuguese phrase
// for the causes a site meets (a full disk, a disk quota, no permission, a read-only disk,
// a missing folder, a failing disk), followed by the system's own text in parentheses;
// any other number gives the system's text alone. Never empty.
QString describeSystemError(int code);

} // namespace atualizar::platform
