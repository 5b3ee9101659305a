#pragma once

// Programs of the Linux machine the tests run on (python3 with the server scripts, openssl,
// the Firebird script, mount), started alike by the Linux tests (QProcess, Host_posix.cpp)
// and by the Windows tests under Wine (Host_win.cpp), which cannot start a Linux program and
// keep hold of it: they ask the launcher that scripts/wine-run.sh starts beside them
// (tests/support/test_launcher.py), found through ATUALIZAR_TEST_LAUNCHER.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace atualizar::test {

// The name the host's programs know a local file or folder by: the path itself on Linux;
// under Wine, the Linux path that a Windows path ("C:/users/...") reaches. Paths built into
// the tests (ATUALIZAR_SOURCE_DIR, the Firebird server's folder) are host paths already.
QString hostPath(const QString& local);

// How a program run to its end went.
struct HostRun {
    bool finished = false; // it ran and ended by itself within the time
    int exitCode = -1;
    QByteArray output; // standard output and error together
    QString failure;   // why it did not run or did not end (when !finished)
    bool ok() const { return finished && exitCode == 0; }
};

// Runs `program args` on the host, with no input, for at most `timeoutMs`.
HostRun runOnHost(const QString& program, const QStringList& args, int timeoutMs);

// A program of the host that runs for a test, such as a server: started by the constructor,
// stopped by its pid (SIGTERM, then SIGKILL after 5 s) by the destructor. Never throws: a
// program that did not start says why in failure().
class HostProcess final {
public:
    // Starts `program args` with the environment `env`, its standard error into the local
    // file `errFile`, and waits at most `timeoutMs` for the first line of its standard output.
    HostProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& errFile,
                int timeoutMs);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The first line it wrote, with its '\n'; partial or empty when it ended or said nothing
    // in time.
    QByteArray firstLine() const { return m_firstLine; }
    // Why it could not be started; empty when it was.
    QString failure() const { return m_failure; }
    bool runs() const;

private:
    struct Handle; // a QProcess on Linux; the launcher's connection under Wine
    std::unique_ptr<Handle> m_handle;
    QByteArray m_firstLine;
    QString m_failure;
};

} // namespace atualizar::test
