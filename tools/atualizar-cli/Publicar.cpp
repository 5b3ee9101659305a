// atualizar-cli publicar: the version file a server publishes for one release of an updater,
// and the patches from earlier updaters to it.
#include "Commands.h"

#include "core/Error.h"
#include "platform/DriveC.h"
#include "update/Patch.h"
#include "update/Sha256.h"
#include "update/UpdateRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <cstdio>
#include <cstring>

namespace atualizar::cli {

namespace {

// Both the new updater and the earlier ones pass through here, so "C:\..." and local paths can be
// mixed in one call. A path such as "build/a.exe" comes back unchanged.
QString localOf(const QString& file) {
    return isWindowsPath(file) ? platform::localPath(file) : file;
}

} // namespace

// The version file is gathered in memory and written only at the end, so a failure on the way
// leaves standard output empty. Patches made before the failure stay on disk. As options come in
// pairs, count must be even: 2 means no patch, 4 means one, and 5 is refused.
int publicar(int count, char** args) {
    // VERSAO ARQUIVO, then any number of "--delta-de ANTERIOR".
    if (count < 2 || count % 2 != 0)
        return kExitBadArguments;
    const QString version = QString::fromLocal8Bit(args[0]);
    if (!QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")).match(version).hasMatch()) {
        std::fprintf(stderr,
                     "atualizar-cli publicar: versão inválida \"%s\": use quatro números separados por ponto, como "
                     "15.2.3.5\n",
                     args[0]);
        return kExitBadArguments;
    }
    QStringList previous;
    // The options are all checked before a file is read, so a wrong one at the end leaves no patch
    // behind. The even count guarantees that args[i + 1] exists.
    for (int i = 2; i < count; i += 2) {
        if (std::strcmp(args[i], "--delta-de") != 0)
            return kExitBadArguments;
        previous.append(QString::fromLocal8Bit(args[i + 1]));
    }
    const QString file = QString::fromLocal8Bit(args[1]);
    const QString local = localOf(file);
    QString digest;
    try {
        digest = update::sha256OfFile(local);
    } catch (const Error& e) {
        std::fprintf(stderr, "atualizar-cli publicar: %s\n", e.text().toLocal8Bit().constData());
        return kExitFailed;
    }
    // The version has passed the pattern above and holds only digits and dots, so it cannot bring
    // in a "%2" that the next arg call would replace.
    const qint64 size = QFileInfo(local).size();
    // Windows line ends, like the version files the servers publish.
    QByteArray text = QStringLiteral("[sistema]\r\nversao=%1\r\ntamanho=%2\r\nsha256=%3\r\n")
                          .arg(version)
                          .arg(size)
                          .arg(digest)
                          .toLatin1();
    // One patch per earlier updater, beside the new one; a patch no smaller than the updater
    // itself saves nothing and is left out.
    for (const QString& from : previous) {
        try {
            // The key comes from the content of the earlier updater, not its name. It goes into
            // both the patch's file name and its "delta." line, so the two must be built from this
            // same value.
            const QString key = update::patchBaseKey(update::sha256OfFile(localOf(from)));
            const QString patch = update::patchPath(local, key);
            const update::PatchMade made = update::makePatch(localOf(from), local, patch);
            // The size is known only once the patch is written, so a useless one has to be deleted
            // again. For an updater of 1000 bytes, a patch of 1000 is removed and one of 999 is
            // kept.
            if (made.size >= size) {
                QFile::remove(patch);
                std::fprintf(stderr,
                             "atualizar-cli publicar: a atualização parcial de \"%s\" teria %lld bytes, não menos que "
                             "os %lld do atualizador: deixada de fora\n",
                             from.toLocal8Bit().constData(), static_cast<long long>(made.size),
                             static_cast<long long>(size));
                continue;
            }
            // The size and digest here are those of the patch itself, not of the updater it
            // produces.
            text += QStringLiteral("delta.%1=%2 %3\r\n").arg(key).arg(made.size).arg(made.sha256).toLatin1();
            // Progress goes to standard error because standard output carries the version file,
            // which may be redirected. A patch of 250 bytes for an updater of 1000 shows as 25.0%.
            std::fprintf(stderr, "atualizar-cli publicar: \"%s\": %lld bytes (%.1f%% do atualizador)\n",
                         QDir::toNativeSeparators(patch).toLocal8Bit().constData(), static_cast<long long>(made.size),
                         size > 0 ? 100.0 * static_cast<double>(made.size) / static_cast<double>(size) : 0.0);
        } catch (const Error& e) {
            std::fprintf(stderr, "atualizar-cli publicar: atualização parcial de \"%s\": %s\n",
                         from.toLocal8Bit().constData(), e.text().toLocal8Bit().constData());
            return kExitFailed;
        }
    }
    // The flush brings out a write error, such as a full disk, that buffering could otherwise hide
    // behind a status of 0.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace atualizar::cli
