#pragma once

// The test side of the helper program (tests/support/helper_program/main.cpp).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace atualizar::test {

// Absolute path of the built helper program (an ELF with the execute permission; a Windows
// program in the Windows build).
QString helperProgram();

// What a helper wrote about itself with --record or --notify.
struct HelperRecord {
    qint64 pid = 0;
    qint64 session = 0; // its session id; equal to pid when it leads its own session
    QString program;    // the file that ran (/proc/self/exe)
    QString cwd;
    QString stdinTarget; // what its standard input is, e.g. "/dev/null"
    QStringList args;
    QList<int> inherited; // descriptors above 2 open when it started
};

// Throws std::runtime_error when the bytes are not a record.
HelperRecord parseHelperRecord(const QByteArray& bytes);
HelperRecord readHelperRecord(const QString& file);

// A named pipe (a FIFO in a temporary folder on POSIX, a pipe of its own name on Windows), for
// meeting a helper without timing: give path() to --notify and call awaitRecord(), or to
// --wait and call release(); either may be done again with the same pipe.
class HelperPipe final {
public:
    HelperPipe();
    ~HelperPipe();
    HelperPipe(const HelperPipe&) = delete;
    HelperPipe& operator=(const HelperPipe&) = delete;

    QString path() const { return m_path; }
    // Blocks until a helper has written its record through --notify.
    HelperRecord awaitRecord() const;
    // Lets a helper blocked in --wait go on (blocks until that helper has the pipe open).
    void release() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    mutable void* m_listening = nullptr; // Windows: the instance of the pipe a helper opens next
};

// Sets ATUALIZAR_HELPER_ACTIONS for its life: what a helper started without arguments does
// (the restore and the runs start updaters without arguments).
class HelperActions final {
public:
    explicit HelperActions(const QStringList& actions);
    ~HelperActions();
    HelperActions(const HelperActions&) = delete;
    HelperActions& operator=(const HelperActions&) = delete;
};

// Stops a process that a test started, by its pid, and waits until it is gone or a zombie.
void stopProcess(qint64 pid);

// True while `pid` names a process that has not ended (a zombie counts as ended).
bool processRuns(qint64 pid);

} // namespace atualizar::test
