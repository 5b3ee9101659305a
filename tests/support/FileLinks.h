#pragma once

// Links planted by the tests, the same way on every system.

#include <QString>

namespace atualizar::test {

// A symbolic link named `at` to `target` (CreateSymbolicLinkW on Windows). Fails the test
// (a fatal failure, as ASSERT does) with the system's reason when it cannot be made.
void symlinkTo(const QString& target, const QString& at);

// A second name `at` for the existing file `existing` (a hard link).
void hardLink(const QString& existing, const QString& at);

} // namespace atualizar::test
