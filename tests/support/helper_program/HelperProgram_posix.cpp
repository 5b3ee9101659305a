/*
 * Meets helpers through a FIFO and follows or ends processes by pid, using /proc and pidfds.
 */
#include "support/helper_program/HelperProgram.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace atualizar::test {

HelperPipe::HelperPipe() : m_path(m_dir.filePath(QStringLiteral("pipe"))) {
    if (!m_dir.isValid() || ::mkfifo(QFile::encodeName(path()).constData(), 0600) != 0)
        throw std::runtime_error("cannot create a named pipe");
}

HelperPipe::~HelperPipe() = default;

HelperRecord HelperPipe::awaitRecord() const {
    QFile f(path());
    // Opening blocks until a helper opens the FIFO to write, and readAll() ends when the writer
    // closes it, so the parser gets the whole record.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open the named pipe");
    return parseHelperRecord(f.readAll());
}

void HelperPipe::release() const {
    QFile f(path());
    // Nothing is written: the open waits for a reader, and the close on leaving the scope is the
    // end of file that lets the helper go on.
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot open the named pipe");
}

bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the last ')'.
    const QByteArray line = stat.readAll();
    // The name may itself hold ')': in "7 (a) b) Z 1" the last one is at index 7 and the state at
    // 9.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

void stopProcess(qint64 pid) {
    // To kill(), 0 and negative numbers mean process groups, not one process.
    if (pid <= 0)
        return;
    // A pidfd taken before the signal says when the process has really ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }
}

} // namespace atualizar::test
