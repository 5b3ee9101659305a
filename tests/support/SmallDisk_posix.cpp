/*
 * Mounts a tmpfs of limited size over path() and detaches it when the object ends.
 */
#include "support/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/mount.h>

namespace atualizar::test {

SmallDisk::SmallDisk(int kilobytes, const QString& at) : m_at(at) {
    if (m_at.isEmpty() && !m_dir.isValid())
        throw std::runtime_error("small disk: cannot create a temporary folder");
    // 64 gives "size=64k"; the kernel rounds the size up to whole pages.
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error(std::string("small disk: cannot mount a tmpfs (root is needed): ") +
                                 std::strerror(errno));
}

// MNT_DETACH takes the mount away even while files on it are open, and this runs before m_dir
// removes its folder.
SmallDisk::~SmallDisk() {
    ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
}

} // namespace atualizar::test
