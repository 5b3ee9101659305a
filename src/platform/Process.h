#pragma once

// Starting programs on this machine: the one place that knows how a process is created,
// detached and waited for. Paths here are local paths; drive C mapping and the choice of
// Wine happen above (update/ProcessLauncher).

#include <QString>
#include <QStringList>

#include <memory>

namespace atualizar::platform {

// Splits a Windows command line the way a started program sees it.
// The first token is the program: up to the first blank, or between double quotes when it
// begins with one (backslashes are plain characters there, so "C:\a b\x.exe" works).
// Then the C run-time rules: blanks (space, tab) separate arguments outside quotes; a
// double quote toggles quoting; "" inside quotes is one literal quote; 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n and a literal quote;
// other backslashes are literal. Never fails; an empty or blank line gives an empty list.
QStringList splitCommandLine(const QString& commandLine);

// The inverse: one Windows command line for the program argv[0] and its arguments, as
// CreateProcess takes it. The program is always quoted (Windows paths hold blanks); an
// argument is quoted when it is empty or holds a blank or a quote, with the backslashes before
// a quote doubled, so that splitCommandLine (and the started program's C run-time) gives argv
// back unchanged.
QString windowsCommandLine(const QStringList& argv);

// What the first bytes of a local file say about how it can be started.
enum class ProgramKind {
    Missing,    // no such regular file (or unreadable)
    Windows,    // begins with "MZ": a Windows executable (started through Wine off Windows)
    Native,     // an ELF program or a script beginning with "#!"
    NotProgram, // anything else: refused
};
ProgramKind programKind(const QString& localFile);

// True on Windows, where a Windows executable is started as it is; elsewhere it is started
// through Wine.
bool windowsProgramsRunNatively();

// Starts argv[0] (an absolute path, or a name looked up on PATH) with the other entries as
// arguments, detached: its own session, standard streams on /dev/null, the environment of
// this process, `workDir` as its folder (empty: ours). On Windows: CreateProcessW with
// windowsCommandLine, no handle of ours inherited, no console window for a console program. It outlives this process
// (init takes it when we end) and never waits as a zombie here (a thread reaps it). Returns once the program has
// replaced the child (exec done) with its pid; throws atualizar::Error with the reason when
// it could not be started (missing file, no permission, bad folder).
qint64 startDetached(const QStringList& argv, const QString& workDir = QString());

// A started program that this process waits for: own session, standard streams on
// /dev/null, our environment and folder. The end is seen through a descriptor (a pidfd on
// Linux, else a pipe written by a waiter thread), so an event loop can watch it without
// polling. Destroying the object before the program ends leaves it running; it is reaped
// in the background when it ends.
class ChildProcess final {
public:
    enum class EndWatch {
        Best,   // pidfd where the kernel has it, else a waiter thread
        Thread, // always the waiter thread (the portable way)
    };

    // Starts like startDetached but as our child; throws atualizar::Error when it cannot start.
    explicit ChildProcess(const QStringList& argv, EndWatch watch = EndWatch::Best);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    qint64 pid() const;
    // Becomes readable when the program has ended; owned by this object. -1 on Windows, where
    // the end is waited for on the process itself.
    int endedDescriptor() const;
    // Blocks until the program ends. Its exit code (0..255), or 128 + the signal number when
    // a signal ended it; 4294967295 when its end cannot be learnt.
    quint32 wait();
    // Waits for the end inside a local event loop of this thread that handles everything
    // except user input (paint, timers and posted events go on; clicks and keys stay queued).
    // Without an application object it does not wait. False when the loop was ended before
    // the program ended (the application is quitting); true once it has ended.
    bool waitInEventLoop();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace atualizar::platform
