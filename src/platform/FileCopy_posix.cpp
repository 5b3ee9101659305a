/*
 * Does file work directly on POSIX descriptors and turns errno into text for the user. Functions
 * that create or open a file use O_NOFOLLOW, and the ownership checks use lstat or fstat, so a
 * link at the final name is refused. Names made here are made unique by trying: the exclusive open
 * or link reports a collision and another suffix is drawn. A failure reason is taken from errno
 * before any close or unlink, since those calls may change it.
 */
#include "platform/FileCopy.h"

#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atualizar::platform {

namespace {

// Takes the code by value, so errno is captured before the text is built, and returns false so
// that a caller can fail in one statement.
bool failWith(int code, QString* reason) {
    if (reason)
        *reason = describeSystemError(code);
    return false;
}

// Twelve letters and digits, for names made here that must not exist yet.
QString uniqueSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so threads need no lock. Uniqueness is not promised here; the
    // callers detect a collision and ask again.
    static thread_local std::mt19937 random{std::random_device{}()};
    // The bounds are inclusive: sizeof counts 62 characters and the closing zero, 63, so the last
    // valid index is 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    QString suffix;
    for (int i = 0; i < 12; ++i)
        suffix += QLatin1Char(kLetters[pick(random)]);
    return suffix;
}

bool copyThroughBuffer(int from, int to, QString* reason) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failWith(errno, reason);
        if (n == 0)
            return true;
        // Passes n, not the buffer's size: the last read is usually shorter, and the rest still
        // holds older bytes.
        if (!writeAll(to, buffer.data(), n, reason))
            return false;
    }
}

} // namespace

bool writeAll(int to, const char* data, qint64 size, QString* reason) {
    // Continues after a partial write: with size 100 and a first write of 60, the next call offers
    // 40 bytes from data + 60. A size of 0 succeeds without writing.
    for (qint64 done = 0; done < size;) {
        const ssize_t w = ::write(to, data + done, static_cast<size_t>(size - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return failWith(errno, reason);
        // Without this a write that keeps accepting nothing would loop forever; errno is not set
        // in this case, so EIO stands in for it.
        if (w == 0)
            return failWith(EIO, reason);
        // A short write: the next one says why (a disk that just filled up).
        done += w;
    }
    return true;
}

bool copyFileData(int from, int to, QString* reason) {
    bool copiedAny = false;
    for (;;) {
        // The null offsets make the system use and advance both descriptors' own offsets, so each
        // call resumes where the last stopped. One call asks for at most 1 GiB; larger files take
        // several rounds.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1u << 30, 0);
        if (n > 0) {
            copiedAny = true;
            continue;
        }
        // Zero means the source is at its end, so an empty remainder counts as a successful copy.
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Not between these two files (another file system, a special file): the buffer
        // does it, as long as nothing has moved yet.
        if (!copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyThroughBuffer(from, to, reason);
        return failWith(errno, reason);
    }
}

bool replaceFile(const QString& from, const QString& to, QString* error) {
    // rename swaps the name atomically but only within one file system; across two it fails and
    // both files stay as they were.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = describeSystemError(errno);
    return false;
}

QString createNewFile(const QString& pathPrefix, QFile& file, QString* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = QFile::encodeName(pathPrefix + uniqueSuffix());
        // O_EXCL makes checking and creating one step, so two processes drawing the same suffix
        // cannot both get the file.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
        if (fd < 0 && errno == EEXIST)
            continue;
        // Leaves errno for the report below; after 100 collisions it is still EEXIST, so both ways
        // out share that code.
        if (fd < 0)
            break;
        // From here the QFile owns the descriptor and closes it. If open fails, the descriptor is
        // still ours, and the new file is removed too.
        if (file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            return QFile::decodeName(path);
        ::close(fd);
        ::unlink(path.constData());
        if (error)
            *error = file.errorString();
        return QString();
    }
    if (error)
        *error = describeSystemError(errno);
    return QString();
}

QString linkNewName(const QString& existing, const QString& pathPrefix, QString* error) {
    const QByteArray from = QFile::encodeName(existing);
    struct stat was {};
    // lstat describes the link itself, so a link at this name fails the regular-file test below.
    // The result is kept to compare device and inode after linking.
    if (::lstat(from.constData(), &was) != 0) {
        failWith(errno, error);
        return QString();
    }
    const char* refusal = nullptr;
    if (!S_ISREG(was.st_mode))
        refusal = "não é um arquivo comum";
    else if (was.st_uid != ::geteuid())
        refusal = "pertence a outro usuário";
    else if (was.st_mode & (S_IWGRP | S_IWOTH))
        refusal = "outros usuários podem alterá-lo";
    if (refusal) {
        if (error)
            *error = QString::fromUtf8(refusal);
        return QString();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = QFile::encodeName(pathPrefix + uniqueSuffix());
        if (::link(from.constData(), path.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            failWith(errno, error);
            return QString();
        }
        // The name given must be the plain file looked at, not something put in its place since.
        struct stat now {};
        if (::lstat(path.constData(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == was.st_dev &&
            now.st_ino == was.st_ino)
            return QFile::decodeName(path);
        ::unlink(path.constData());
        if (error)
            *error = QStringLiteral("o arquivo mudou durante a operação");
        return QString();
    }
    failWith(EEXIST, error);
    return QString();
}

// The model is followed if it is a link. The mask keeps at most 0755: a model of 0664 gives 0644,
// and one of 04777 gives 0755.
bool takePermissions(int handle, const QString& model, QString* error) {
    struct stat st {};
    // A missing model counts as success, and the file keeps its present bits.
    if (::stat(QFile::encodeName(model).constData(), &st) != 0)
        return errno == ENOENT;
    if (::fchmod(handle, st.st_mode & 0755) == 0)
        return true;
    if (error)
        *error = describeSystemError(errno);
    return false;
}

bool openOwnFile(const QString& path, QFile& file, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The checks run on the open descriptor, not on the path, so the file judged is the very one
    // that will be written, even if the name is changed meanwhile.
    struct stat st {};
    const char* refusal = nullptr;
    if (::fstat(fd, &st) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "não é um arquivo comum";
    else if (st.st_uid != ::geteuid())
        refusal = "pertence a outro usuário";
    else if (st.st_nlink != 1)
        refusal = "tem outros nomes (links)";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "pode ser alterado por outros usuários";
    // A refusal short-circuits the open, so the descriptor is still ours to close in either case.
    if (refusal || !file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = refusal ? QString::fromUtf8(refusal) : file.errorString();
        return false;
    }
    return true;
}

bool onlyOwnersMayChange(const QString& path, QString* reason) {
    struct stat st {};
    const char* refusal = nullptr;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return failWith(errno, reason);
    // Unlike openOwnFile, this accepts root's files and files with several names. It looks at the
    // path only, so the answer holds for the moment of the call.
    if (!S_ISREG(st.st_mode))
        refusal = "não é um arquivo comum";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
        refusal = "pertence a outro usuário";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "pode ser alterado por outros usuários";
    if (refusal && reason)
        *reason = QString::fromUtf8(refusal);
    return !refusal;
}

bool lockForWriting(int handle, QString* error) {
    // The lock belongs to the open file, not to the process: a descriptor from duplicateHandle
    // shares it, and it lasts until the last of them is closed.
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (error)
        *error = errno == EWOULDBLOCK ? QStringLiteral("está em uso por outra execução do programa")
                                      : describeSystemError(errno);
    return false;
}

LockFile takeLockFile(const QString& path, int* handle, QString* error) {
    // Read-only: flock needs no more, and another account of the machine, which may read the
    // file but not write it, is kept apart all the same (and keeps this one apart).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    QString reason;
    // When open fails, fstat is not called, so errno belongs to whichever call failed.
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        reason = describeSystemError(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("não é um arquivo comum");
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        *handle = fd;
        // The descriptor stays open on purpose, since closing it would drop the lock. This is the
        // only outcome that sets *handle.
        return LockFile::Taken;
    } else if (errno == EWOULDBLOCK) {
        ::close(fd);
        return LockFile::HeldByAnother;
    } else {
        reason = describeSystemError(errno);
    }
    if (fd >= 0)
        ::close(fd);
    if (error)
        *error = reason;
    return LockFile::Failed;
}

bool flushFolder(const QString& folder, QString* error) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing a folder's descriptor writes its entries, which syncing a file alone need not do.
    if (fd < 0 || ::fsync(fd) != 0) {
        if (error)
            *error = describeSystemError(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// The result is ignored because this is only a hint; durability still needs flushToDisk.
void startWriteback(int handle, qint64 offset, qint64 length) {
#ifdef __linux__
    ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
}

int duplicateHandle(int handle) {
    // Yields the lowest free descriptor; both share one file offset, so a read or write through
    // one moves the other.
    return ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
}

void closeHandle(int handle) {
    if (handle >= 0)
        ::close(handle);
}

bool flushToDisk(int handle, QString* reason) {
    int rc;
    do {
        // Repeated when a signal interrupts it; any other error is final and reported.
        rc = ::fdatasync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || failWith(errno, reason);
}

} // namespace atualizar::platform
