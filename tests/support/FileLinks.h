#pragma once

// Links planted by the tests, the same way on every system.

#include <QString>

namespace atualizar::test {

// A symbolic link named `at` to `target` (CreateSymbolicLinkW on Windows). Fails the test
// (a fatal failure, as ASSERT does) with the system's reason when it cannot be made.
void symlinkTo(const QString& target, const QString& at);

// A file at `at` whose first read fails with an I/O error: a link to /proc/self/mem (under
// Wine made by the host, through the launcher of support/Host.h: Wine follows a Linux link,
// and its own reads of its memory at offset 0 fail alike). Fails the test as symlinkTo does.
void unreadableFileAt(const QString& at);

// A second name `at` for the existing file `existing` (a hard link).
void hardLink(const QString& existing, const QString& at);

} // namespace atualizar::test
