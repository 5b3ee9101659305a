#pragma once

// The logic behind TfrmMain::WinExecAndWait32V2: start a program and wait for its end while
// the window keeps painting.

#include "update/ProcessLauncher.h"

#include <QString>

namespace atualizar::app {

// The result when the program does not start.
inline constexpr quint32 kExecFailed = 4294967295u;

// The result when the wait was cut short (the application is quitting) before the program
// ended; the program goes on running.
inline constexpr quint32 kStillRunning = 259;

// The longest command line accepted, in UTF-16 units (a 513-unit buffer with its zero).
inline constexpr qsizetype kMaxCommandLine = 512;

// Starts the program that `fileName` names and returns its exit code once it has ended.
// - `fileName` is the whole command line, split by the Windows rules: the first token is
//   the program (a path with spaces needs double quotes; a bare name is looked for in our
//   folder, then on PATH), the rest its arguments. The program is started as
//   update::CommandFor says (Windows executables through Wine). It runs in its own session
//   with its standard streams on /dev/null (the counterpart of a console of its own), in
//   our folder and with our environment.
// - `visibility` is a Windows show command; its low 16 bits are kept, the rest ignored.
//   Here it changes nothing: a POSIX program has no first window to show or hide, and Wine
//   shows a Windows program's window normally whatever the value.
// - Returns kExecFailed at once, starting nothing, when the line is longer than
//   kMaxCommandLine, names no program, or the program cannot be started.
// - While waiting, a local event loop runs that watches the program's end descriptor (no
//   polling) and leaves keyboard and mouse input queued: paint, timers and posted events go
//   through, so the window repaints, but clicks and keys take effect only after the return.
//   Without an application object it simply blocks. When the application quits meanwhile,
//   the wait ends at once with kStillRunning.
// - The result is the program's exit code (0..255), 128 + the signal number when a signal
//   ended it, or kExecFailed when its end cannot be learnt.
// - `wine` starts Windows executables (the deployment's [plataforma] wine).
quint32 ExecAndWait(const QString& fileName, qint32 visibility, const QString& wine = update::defaultWine());

} // namespace atualizar::app
