/*
 * Parses, formats and compares the program's release data. parseRelease checks the keys of
 * [programa] in turn and throws at the first wrong one, so its result holds a four-field version,
 * a bare installer name and a lower-case hash. The functions that build paths, the version file
 * and the signature's comment join those fields without checking them again. Version texts are
 * both normalised and compared through fieldsOf.
 */
#include "selfupdate/ProgramRelease.h"

#include "config/IniFile.h"
#include "core/Error.h"
#include "update/Minisign.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace atualizar::selfupdate {

namespace {

constexpr int kFields = 4;

// Fields not given stay 0, so "1.1" becomes {1, 1, 0, 0}. An empty text splits into one empty part
// and is refused like the gap in "1..2".
std::optional<std::array<int, kFields>> fieldsOf(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.isEmpty() || parts.size() > kFields)
        return std::nullopt;
    std::array<int, kFields> fields{};
    for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
        const QString& part = parts[i];
        // At most five digits keep toInt far from overflow (99999 at worst); the limit of 65535 is
        // then tested on the number. Only ASCII digits pass.
        if (part.isEmpty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        fields[static_cast<size_t>(i)] = part.toInt();
        if (fields[static_cast<size_t>(i)] > 65535)
            return std::nullopt;
    }
    return fields;
}

// A missing key and an empty one look the same to parseRelease, which refuses both except for
// tamanho.
QString keyValue(const config::IniFile& ini, const char* key) {
    return ini.readString(QStringLiteral("programa"), QString::fromLatin1(key), QString()).trimmed();
}

} // namespace

QString ProgramRelease::remoteInstaller() const {
    return QLatin1String(kReleaseFolder) + file;
}

QString ProgramRelease::remoteSignature() const {
    return remoteInstaller() + QLatin1String(update::minisign::kFileSuffix);
}

std::optional<QString> normalVersion(const QString& text) {
    const std::optional<std::array<int, kFields>> fields = fieldsOf(text);
    if (!fields)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg((*fields)[0]).arg((*fields)[1]).arg((*fields)[2]).arg((*fields)[3]);
}

bool isNewer(const QString& installed, const QString& published) {
    const auto a = fieldsOf(installed);
    const auto b = fieldsOf(published);
    // The arrays compare field by field from the left: 1.10 is newer than 1.9 because 10 > 9.
    // Equal versions give false.
    return a && b && *a < *b;
}

ProgramRelease parseRelease(const QByteArray& text) {
    const QString file = QString::fromLatin1(kVersionFileName);
    const auto wrong = [&](const char* key, const QString& value, const QString& why) {
        // All four texts go into one arg() call, so a "%1" inside a value from the file is shown
        // as it is and not filled in.
        return Error(QStringLiteral("%1 do arquivo de versão do programa \"%2\" inválido (\"%3\"): %4")
                         .arg(QLatin1String(key), file, value, why));
    };
    const config::IniFile ini = config::IniFile::parse(text);
    if (!ini.hasSection(QStringLiteral("programa")))
        throw Error(QStringLiteral("o arquivo de versão do programa \"%1\" não tem a seção [programa]").arg(file));
    ProgramRelease release;
    const QString version = keyValue(ini, "versao");
    const std::optional<QString> normal = normalVersion(version);
    if (!normal)
        throw wrong("versao", version, QStringLiteral("use até quatro números separados por ponto, como 1.1.0.0"));
    release.version = *normal;
    release.file = keyValue(ini, "arquivo");
    // The name becomes part of a remote and a local path, so no separator may pass. The pattern
    // alone would accept "a..exe", hence the separate test for "..".
    static const QRegularExpression bareExe(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,99}\\.[Ee][Xx][Ee]$"));
    if (!bareExe.match(release.file).hasMatch() || release.file.contains(QStringLiteral("..")))
        throw wrong("arquivo", release.file,
                    QStringLiteral("o nome do instalador, sem pasta, de letras, números, \".\", \"-\" e \"_\", "
                                   "terminado em .exe"));
    release.sha256 = keyValue(ini, "sha256").toLower();
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex64.match(release.sha256).hasMatch())
        throw wrong("sha256", release.sha256,
                    QStringLiteral("use os 64 dígitos hexadecimais do SHA-256 do instalador"));
    const QString size = keyValue(ini, "tamanho");
    // An absent size leaves −1, which fetchInstaller takes as unknown; a size of 0 is refused.
    if (!size.isEmpty()) {
        bool number = false;
        release.size = size.toLongLong(&number);
        if (!number || release.size <= 0)
            throw wrong("tamanho", size, QStringLiteral("use o número de bytes do instalador"));
    }
    return release;
}

QByteArray formatRelease(const ProgramRelease& release) {
    QString text = QStringLiteral("[programa]\r\nversao=%1\r\narquivo=%2\r\nsha256=%3\r\n")
                       .arg(release.version, release.file, release.sha256);
    // Leaving the key out for −1 lets parseRelease read the same −1 back.
    if (release.size >= 0)
        text += QStringLiteral("tamanho=%1\r\n").arg(release.size);
    return text.toLatin1();
}

QByteArray trustedComment(const ProgramRelease& release) {
    return QStringLiteral("canal=%1 versao=%2 arquivo=%3")
        .arg(update::minisign::channelText(update::minisign::Channel::Program), release.version, release.file)
        .toUtf8();
}

} // namespace atualizar::selfupdate
