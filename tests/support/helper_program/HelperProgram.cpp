/*
 * The test's side of a helper program: it passes actions through the environment, reads back the
 * JSON record of how the program was started, and checks on or kills a process by pid. A record
 * comes from a file or through HelperPipe, whose single named pipe serves both directions in turn,
 * first awaitRecord and then release. Both calls block until the other side opens the pipe.
 */
#include "support/helper_program/HelperProgram.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace atualizar::test {

QString helperProgram() {
    return QStringLiteral(ATUALIZAR_HELPER_PROGRAM);
}

HelperRecord parseHelperRecord(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        throw std::runtime_error("not a helper record: " + bytes.toStdString());
    const QJsonObject o = doc.object();
    // A key that is missing or of another type leaves 0, an empty string or an empty list, without
    // an error.
    HelperRecord r;
    r.pid = o.value(QStringLiteral("pid")).toInteger();
    r.session = o.value(QStringLiteral("session")).toInteger();
    r.program = o.value(QStringLiteral("program")).toString();
    r.cwd = o.value(QStringLiteral("cwd")).toString();
    r.stdinTarget = o.value(QStringLiteral("stdin")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("args")).toArray())
        r.args.append(v.toString());
    for (const QJsonValue& v : o.value(QStringLiteral("inherited")).toArray())
        r.inherited.append(v.toInt());
    return r;
}

HelperRecord readHelperRecord(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no helper record at " + file.toStdString());
    return parseHelperRecord(f.readAll());
}

HelperPipe::HelperPipe() {
    if (!m_dir.isValid() || ::mkfifo(QFile::encodeName(path()).constData(), 0600) != 0)
        throw std::runtime_error("cannot create a named pipe");
}

HelperRecord HelperPipe::awaitRecord() const {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open the named pipe");
    // Reads until the writer closes its end, so the record arrives whole.
    return parseHelperRecord(f.readAll());
}

void HelperPipe::release() const {
    // Nothing is written: opening the pipe and closing it on return gives the waiting reader an
    // end of file.
    QFile f(path());
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot open the named pipe");
}

HelperActions::HelperActions(const QStringList& actions) {
    // The newline separates actions, so none may contain one. The variable is set in this process,
    // for children that inherit its environment.
    qputenv("ATUALIZAR_HELPER_ACTIONS", actions.join(QLatin1Char('\n')).toLocal8Bit());
}

HelperActions::~HelperActions() {
    qunsetenv("ATUALIZAR_HELPER_ACTIONS");
}

bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the last ')'.
    const QByteArray line = stat.readAll();
    // The name may itself contain ')', so the last one is taken. In "42 (sh) S 1" it is at 6 and
    // the state at 8. A zombie (Z) or dead (X) process does not count as running.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

void stopProcess(qint64 pid) {
    // To kill, 0 means the caller's own process group and a negative number means other groups or
    // every process it may signal.
    if (pid <= 0)
        return;
    // A pidfd taken before the signal says when the process has really ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The descriptor becomes readable when the process ends, even if it is not our child. Without
    // one there is no wait. A poll interrupted by a signal is repeated.
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }
}

} // namespace atualizar::test
