/*
 * Makes a folder refuse new files by clearing its write bits and, for root, setting the immutable
 * flag, then proves it by trying to create one. The constructor records the mode and whether the
 * flag was set, and restore() undoes both, from the destructor or when that proof fails.
 */
#include "support/UnwritableFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atualizar::test {

namespace {

// Sets or clears the immutable flag; false when the system refuses.
bool setImmutable(const QByteArray& folder, bool on) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that setting or clearing this one keeps the others.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Tries a real file, since for root the permission bits do not tell whether a write would succeed.
bool canCreateIn(const QByteArray& folder) {
    const QByteArray probe = folder + "/.probe-escrita";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

} // namespace

UnwritableFolder::UnwritableFolder(const QString& localFolder) : m_folder(localFolder) {
    const QByteArray folder = QFile::encodeName(localFolder);
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        throw std::runtime_error("no folder " + localFolder.toStdString() + ": " + std::strerror(errno));
    // Keeps the permission bits without the file type: 040755 is stored as 0755, and the folder
    // gets 0555.
    m_mode = st.st_mode & 07777;
    ::chmod(folder.constData(), m_mode & ~0222u);
    // Comes after the chmod, which an immutable folder would refuse.
    if (::geteuid() == 0)
        m_immutable = setImmutable(folder, true);
    if (canCreateIn(folder)) {
        // The destructor does not run for an object whose constructor throws, so the folder is
        // given back here.
        restore();
        throw std::runtime_error("could not make " + localFolder.toStdString() +
                                 " unwritable (root on a file system without the immutable flag?)");
    }
}

UnwritableFolder::~UnwritableFolder() {
    restore();
}

void UnwritableFolder::restore() noexcept {
    const QByteArray folder = QFile::encodeName(m_folder);
    // The flag goes first, or the chmod below would fail.
    if (m_immutable)
        setImmutable(folder, false);
    m_immutable = false;
    ::chmod(folder.constData(), m_mode);
}

} // namespace atualizar::test
