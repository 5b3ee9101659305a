/*
 * Answers what the helper asks about itself from /proc and system calls, and does its side of the
 * FIFO meetings with plain blocking opens.
 */
#include "support/helper_program/HelperSelf.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace atualizar::test::helper {

qint64 ownPid() {
    return ::getpid();
}

qint64 ownSession() {
    return ::getsid(0);
}

QString ownProgram() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString standardInput() {
    return QFileInfo(QStringLiteral("/proc/self/fd/0")).symLinkTarget();
}

QList<int> inheritedDescriptors() {
    QList<int> open;
    // Looks at 3 to 1023 only; F_GETFD changes nothing and fails on a number that is not open.
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            open.append(fd);
    }
    return open;
}

bool notifyThroughPipe(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool waitOnPipe(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Returns at end of file, once the writing end is closed.
    f.readAll();
    return true;
}

void pauseForever() {
    // pause() returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
}

} // namespace atualizar::test::helper
