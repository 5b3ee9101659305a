#pragma once

// What the helper program reports about itself, read the system's way
// (HelperSelf_posix.cpp, HelperSelf_win.cpp).

#include <QByteArray>
#include <QList>
#include <QString>

namespace atualizar::test::helper {

qint64 ownPid();
// Its session id on POSIX (equal to its pid when it leads its own session); 0 on Windows,
// which has no sessions of processes.
qint64 ownSession();
// The file that runs.
QString ownProgram();
// What its standard input is: "/dev/null" on POSIX; on Windows "NUL" for the null device,
// "none" for no handle, else the kind of handle ("console", "pipe", "file").
QString standardInput();
// The descriptors above standard error open when it started (POSIX); on Windows none are
// looked for (an inherited handle has no number to find it by).
QList<int> inheritedDescriptors();
// Writes `bytes` into the named pipe `path` (blocks until the other end reads); false when
// it cannot.
bool notifyThroughPipe(const QString& path, const QByteArray& bytes);
// Blocks until the other end of the named pipe `path` has opened and closed it; false when
// it cannot be opened.
bool waitOnPipe(const QString& path);
// Sleeps until something ends it.
[[noreturn]] void pauseForever();

} // namespace atualizar::test::helper
