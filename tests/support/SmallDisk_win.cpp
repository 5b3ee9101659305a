#include "support/SmallDisk.h"

#include "support/Host.h"

#include <stdexcept>

namespace atualizar::test {

// Under Wine the folder is a Linux folder too: the host mounts the tmpfs on it (as root, as
// the test command runs here), and the Windows program meets the full disk through Wine as
// Windows reports one.
SmallDisk::SmallDisk(int kilobytes, const QString& at) : m_at(at) {
    if (m_at.isEmpty() && !m_dir.isValid())
        throw std::runtime_error("small disk: cannot create a temporary folder");
    const HostRun run =
        runOnHost(QStringLiteral("mount"),
                  {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                   QStringLiteral("size=%1k").arg(kilobytes), QStringLiteral("tmpfs"), hostPath(path())},
                  15000);
    if (!run.ok())
        throw std::runtime_error("small disk: cannot mount a tmpfs (root is needed): " +
                                 (run.failure + QString::fromUtf8(run.output)).toStdString());
}

SmallDisk::~SmallDisk() {
    runOnHost(QStringLiteral("umount"), {QStringLiteral("-l"), hostPath(path())}, 15000);
}

} // namespace atualizar::test
