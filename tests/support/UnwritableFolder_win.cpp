#include "support/UnwritableFolder.h"

#include "support/Host.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace atualizar::test {

namespace {

constexpr int kTimeoutMs = 15000;

bool canCreateIn(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.probe-escrita"));
    if (!probe.open(QIODevice::NewOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

} // namespace

// Under Wine a folder of drive C is a Linux folder and NTFS permissions are not enforced:
// the host takes the write bits off it and marks it immutable (root writes through the
// bits), and the Windows program meets the refusal through Wine as "access denied".
UnwritableFolder::UnwritableFolder(const QString& localFolder) : m_folder(localFolder) {
    if (!QFileInfo(localFolder).isDir())
        throw std::runtime_error("no folder " + localFolder.toStdString());
    const QString host = hostPath(localFolder);
    const HostRun mode =
        runOnHost(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), host}, kTimeoutMs);
    bool ok = false;
    m_mode = mode.output.trimmed().toUInt(&ok, 8);
    if (!mode.ok() || !ok)
        throw std::runtime_error("cannot read the mode of " + host.toStdString() + ": " +
                                 (mode.failure + QString::fromUtf8(mode.output)).toStdString());
    runOnHost(QStringLiteral("chmod"), {QStringLiteral("a-w"), host}, kTimeoutMs);
    m_immutable = runOnHost(QStringLiteral("chattr"), {QStringLiteral("+i"), host}, kTimeoutMs).ok();
    if (canCreateIn(localFolder)) {
        restore();
        throw std::runtime_error("could not make " + localFolder.toStdString() +
                                 " unwritable (root on a file system without the immutable flag?)");
    }
}

UnwritableFolder::~UnwritableFolder() {
    restore();
}

void UnwritableFolder::restore() noexcept {
    const QString host = hostPath(m_folder);
    if (m_immutable)
        runOnHost(QStringLiteral("chattr"), {QStringLiteral("-i"), host}, kTimeoutMs);
    m_immutable = false;
    runOnHost(QStringLiteral("chmod"), {QString::number(m_mode, 8), host}, kTimeoutMs);
}

} // namespace atualizar::test
