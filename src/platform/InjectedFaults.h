#pragma once

// Failures a test can make the platform layer see where the system it runs on cannot show
// them: Wine stores NTFS rights but never enforces them, and a file held open by another
// program does not stop a rename there as it does on Windows. Nothing is ever injected unless
// a test installs a check: the program itself never calls setFaultCheck.

#include <QString>

namespace atualizar::platform {

enum class Fault {
    ForeignWriter, // the rights of the file at `path` let another account write it
    FileInUse,     // the file at `path` is held open by a program that does not let it be replaced
};

// Whether `fault` is to be seen for `path`; installed by a test, nullptr for none.
using FaultCheck = bool (*)(Fault fault, const QString& path);

// Installs `check` for every later call of faultInjected (nullptr: none). For tests only.
void setFaultCheck(FaultCheck check);

// True when an installed check says that `fault` holds for `path`; false without one.
bool faultInjected(Fault fault, const QString& path);

} // namespace atualizar::platform
