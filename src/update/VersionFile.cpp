/*
 * Turns a source's version file into a comparison with the installed executable. The file is
 * copied to disk, loaded from that copy, and refused as a whole if its version text is unusable;
 * only then are the fields about the download read. The keys aren't stored but worked out from the
 * two texts at each call.
 */
#include "update/VersionFile.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"
#include "core/Log.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <algorithm>

namespace atualizar::update {

QString VersionComparison::installedKey() const {
    return VersionKey(installedText);
}
QString VersionComparison::publishedKey() const {
    return VersionKey(publishedText);
}
bool VersionComparison::newerPublished() const {
    return KeyIsOlder(installedKey(), publishedKey());
}

VersionComparison fetchVersions(const RunPaths& paths, Source& source, const QString& localCopy) {
    VersionComparison c{.installedText = util::FileVersionText(paths.installedExe)};
    source.fetchFile(paths.remoteVersion, localCopy, kLargestSmallFile);
    const config::IniFile versionFile = config::IniFile::loadLocal(localCopy);
    c.publishedText = config::read(versionFile, config::versionFile::Versao);
    // An empty text passes: its key is 00000000, so it isn't newer than an installed version made
    // of digits.
    if (!IsPublishableVersion(c.publishedText)) {
        const QString& published = c.publishedText;
        // Keeps the message short whatever the server sent; the full length is still reported
        // beside it.
        const QString shown = published.size() > 40 ? published.left(40) + QStringLiteral("...") : published;
        throw Error(QStringLiteral("A versão publicada pelo servidor não é válida: \"%1\" (%2 caracteres). Esperam-se "
                                   "até quatro números separados por pontos, de até 20 algarismos cada. Nada foi "
                                   "baixado.")
                        .arg(shown)
                        .arg(published.size()));
    }
    c.publishedSha256 = config::read(versionFile, config::versionFile::Sha256);
    bool sized = false;
    const qint64 size = config::read(versionFile, config::versionFile::Tamanho).trimmed().toLongLong(&sized);
    // Missing, non-numeric, overflowing and negative sizes all become -1, while 0 stays a
    // published size.
    c.publishedSize = sized && size >= 0 ? size : -1;
    c.patches = readPatchOffers(versionFile);
    c.compressed = readCompressedOffer(versionFile);
    bool rolled = false;
    const int rollout = config::read(versionFile, config::versionFile::Liberacao).trimmed().toInt(&rolled);
    // "250" becomes 100 and "-5" becomes 0, but a missing or unreadable share means 100, so it
    // holds no site back.
    c.rollout = rolled ? std::clamp(rollout, 0, 100) : 100;
    diagnostics::write(
        QStringLiteral("comparar"),
        QStringLiteral("instalada \"%1\" (chave %2, de \"%3\"), publicada \"%4\" (chave %5, de \"%6\")%7")
            .arg(c.installedText, c.installedKey(), paths.installedExe, c.publishedText, c.publishedKey(),
                 paths.remoteVersion,
                 c.newerPublished() ? QStringLiteral(": há versão nova")
                                    : QStringLiteral(": nenhuma versão mais nova")));
    return c;
}

} // namespace atualizar::update
