/*
 * Turns the self-update record into INI text and back, and decides from it what a starting program
 * does and whether a release may be installed. The decisions only read the record; the caller
 * raises the count or sets the refusal and writes it back.
 */
#include "selfupdate/StartRecord.h"

#include "config/IniFile.h"
#include "selfupdate/ProgramRelease.h"

namespace atualizar::selfupdate {

namespace {

const QString kSection = QStringLiteral("autoatualizacao");

} // namespace

std::optional<StartRecord> StartRecord::parse(const QByteArray& text) {
    const config::IniFile ini = config::IniFile::parse(text);
    if (!ini.hasSection(kSection))
        return std::nullopt;
    const auto value = [&](const char* key) {
        return ini.readString(kSection, QString::fromLatin1(key), QString()).trimmed();
    };
    StartRecord r;
    const std::optional<QString> from = normalVersion(value("de"));
    const std::optional<QString> to = normalVersion(value("para"));
    if (!from || !to)
        return std::nullopt;
    r.from = *from;
    r.to = *to;
    bool number = false;
    // A missing or non-numeric count voids the whole record, so no decision rests on a guessed
    // number.
    r.failedStarts = value("inicios_falhos").toInt(&number);
    if (!number || r.failedStarts < 0)
        return std::nullopt;
    r.started = value("iniciou") == QLatin1String("sim");
    r.previousInstaller = value("instalador_anterior");
    r.previousSha256 = value("sha256_anterior").toLower();
    r.refused = normalVersion(value("recusada")).value_or(QString());
    return r;
}

QByteArray StartRecord::format() const {
    return QStringLiteral("[autoatualizacao]\r\nde=%1\r\npara=%2\r\ninicios_falhos=%3\r\niniciou=%4\r\n"
                          "instalador_anterior=%5\r\nsha256_anterior=%6\r\nrecusada=%7\r\n")
        .arg(from, to)
        .arg(failedStarts)
        .arg(started ? QStringLiteral("sim") : QStringLiteral("nao"), previousInstaller, previousSha256, refused)
        .toUtf8();
}

AtStart decideAtStart(const std::optional<StartRecord>& record, const QString& own) {
    if (!record || record->started || record->to != normalVersion(own).value_or(QString()))
        return AtStart::Nothing;
    // The count is tested before this start is added: with a limit of 3, the fourth start
    // reinstalls. Without a kept installer the starts just go on being counted.
    if (record->failedStarts >= kFailedStartsBeforeReinstall && !record->previousInstaller.isEmpty())
        return AtStart::Reinstall;
    return AtStart::Count;
}

bool previousIsDue(const std::optional<StartRecord>& record, const QString& installed) {
    return decideAtStart(record, installed) == AtStart::Reinstall;
}

bool mayInstall(const std::optional<StartRecord>& record, const QString& own, const QString& release) {
    const std::optional<QString> version = normalVersion(release);
    if (!version || !isNewer(own, *version))
        return false;
    // A refusal blocks that one version; a higher release still passes.
    return !record || record->refused != *version;
}

} // namespace atualizar::selfupdate
