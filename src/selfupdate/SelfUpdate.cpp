#include "selfupdate/SelfUpdate.h"

#include "atualizar/Version.h"
#include "config/Deployment.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "platform/Process.h"
#include "platform/SelfUpdate.h"
#include "update/Minisign.h"
#include "update/Sha256.h"
#include "update/VersionText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace atualizar::selfupdate {

namespace {

constexpr char kReadyFile[] = "pronto.ini";
constexpr char kRecordFile[] = "estado.ini";
constexpr char kInstalledFolder[] = "instalado";
constexpr char kPreviousFolder[] = "anterior";
// The most a small file of the folder is read to: a few lines each.
constexpr qint64 kSmallFile = 16 * 1024;

void say(const QString& text) {
    diagnostics::write(QStringLiteral("programa"), text);
}

QString local(const QString& name) {
    return platform::localPath(pathInFolder(name));
}

std::optional<QByteArray> readSmall(const QString& name) {
    QFile file(local(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kSmallFile);
}

// Written whole under a new name and put in place in one step: never half a file, and a link
// at its name is replaced, never written through.
void writeWhole(const QString& name, const QByteArray& bytes) {
    const QString path = local(name);
    QString reason;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        reason = QStringLiteral("a pasta não pôde ser criada");
    QFile file;
    const QString fresh =
        reason.isEmpty() ? platform::createNewFile(path + QStringLiteral(".novo-"), file, &reason) : QString();
    const bool written = !fresh.isEmpty() && file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || !platform::replaceFile(fresh, path, &reason)) {
        if (!fresh.isEmpty())
            QFile::remove(fresh);
        throw IoError(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(pathInFolder(name), reason));
    }
}

// The first installer in a folder of kFolder that the installer keeps ("instalado"); empty
// when there is none.
QString keptInstaller(const char* folder) {
    const QStringList found =
        QDir(local(QLatin1String(folder))).entryList({QStringLiteral("*.exe")}, QDir::Files, QDir::Name);
    return found.isEmpty() ? QString() : found.first();
}

QString fromTo(const StartRecord& record) {
    return QStringLiteral("atualização do programa de %1 para %2").arg(record.from, record.to);
}

// The ready installer and its note go once the version they bring is installed or given up.
void removeReady() {
    if (const std::optional<Ready> ready = readyInstaller()) {
        QFile::remove(ready->localFile);
        QFile::remove(ready->localFile + QLatin1String(update::minisign::kFileSuffix));
    }
    QFile::remove(local(QLatin1String(kReadyFile)));
}

// A copy of `from` at `to` made as a file of this user that no other account may change (never
// a file or link someone left at that name), hashed as it is written; its SHA-256, or
// std::nullopt with the reason.
std::optional<QString> copyOfOurOwn(const QString& from, const QString& to, QString* reason) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = source.errorString();
        return std::nullopt;
    }
    QFile file;
    const QString fresh = platform::createNewFile(to + QStringLiteral(".novo-"), file, reason);
    if (fresh.isEmpty())
        return std::nullopt;
    update::Sha256 digest;
    bool written = true;
    while (written && !source.atEnd()) {
        const QByteArray block = source.read(1024 * 1024);
        digest.add(block.constData(), block.size());
        written = !block.isEmpty() && file.write(block) == block.size();
    }
    written = written && file.flush();
    file.close();
    if (!written || !platform::replaceFile(fresh, to, reason)) {
        if (reason->isEmpty())
            *reason = file.errorString();
        QFile::remove(fresh);
        return std::nullopt;
    }
    return digest.hex();
}

// Why the ready installer is no longer the one that passed the checks: its SHA-256 is not the
// one noted, or its signature beside it does not verify with the deployment's keys as this
// release of the program. std::nullopt when it still is.
std::optional<QString> stillTheCheckedInstaller(const Ready& ready) {
    if (update::sha256OfFile(ready.localFile) != ready.release.sha256)
        return QStringLiteral("foi alterado depois de verificado (o SHA-256 dele não é mais o do arquivo baixado)");
    namespace minisign = update::minisign;
    const std::vector<minisign::PublicKey> keys =
        minisign::parsePublicKeys(config::DeploymentSettings::load().signatureKeys);
    if (keys.empty())
        return QStringLiteral("não pode ser conferido: não há [assinatura] chave_publica no arquivo da instalação");
    const minisign::Verdict verdict = minisign::verifyFile(
        minisign::readSignatureFile(ready.localFile + QLatin1String(minisign::kFileSuffix)), keys, ready.localFile);
    std::optional<QString> reason;
    if (verdict.outcome != minisign::Outcome::Verified)
        reason = minisign::refusalReason(verdict);
    else if (!(reason = minisign::channelMismatch(verdict.trustedComment, minisign::Channel::Program)))
        reason = minisign::promiseMismatch(verdict.trustedComment, update::VersionKey(ready.release.version),
                                           ready.release.file);
    if (reason)
        return QStringLiteral("não passa mais na verificação da assinatura (%1)").arg(*reason);
    return std::nullopt;
}

// Starts the kept installer of the previous version, from a copy of its own (it replaces the
// folder it is kept in), once the copy is the very file the record took the SHA-256 of. The
// record then gives the new version up for good. True when the installer started.
bool reinstallPrevious(StartRecord record, bool startAgain, const QString& why) {
    say(QStringLiteral("%1: %2; instalando de novo a versão %3").arg(fromTo(record), why, record.from));
    const QString kept = platform::localPath(record.previousInstaller);
    const QString copy = local(QStringLiteral("reinstalar-") + QFileInfo(kept).fileName());
    QString reason;
    const std::optional<QString> copied = copyOfOurOwn(kept, copy, &reason);
    if (!copied) {
        say(QStringLiteral("%1: o instalador da versão %2 (\"%3\") não pôde ser copiado (%4); instale-a de novo à mão")
                .arg(fromTo(record), record.from, record.previousInstaller, reason));
        return false;
    }
    if (*copied != record.previousSha256) {
        QFile::remove(copy);
        say(QStringLiteral("%1: o instalador da versão %2 (\"%3\") foi alterado depois de guardado (o SHA-256 dele "
                           "não é mais o registrado): por segurança ele não foi iniciado")
                .arg(fromTo(record), record.from, record.previousInstaller));
        return false;
    }
    record.refused = record.to;
    writeRecord(record);
    QStringList argv{copy, QStringLiteral("/S"), QStringLiteral("/ATUALIZACAO")};
    if (startAgain)
        argv << QStringLiteral("/REINICIAR");
    platform::startDetached(argv);
    removeReady();
    say(QStringLiteral("%1: instalador da versão %2 iniciado (\"%3\"); a versão %4 não será instalada de novo")
            .arg(fromTo(record), record.from, QDir::toNativeSeparators(copy), record.to));
    return true;
}

} // namespace

QString pathInFolder(const QString& name) {
    return QLatin1String(kFolder) + QLatin1Char('\\') + name;
}

QString installedVersion() {
    return normalVersion(QString::fromUtf8(kVersion)).value_or(QString::fromUtf8(kVersion));
}

std::optional<Ready> readyInstaller() {
    const std::optional<QByteArray> text = readSmall(QLatin1String(kReadyFile));
    if (!text)
        return std::nullopt;
    try {
        Ready ready{.release = parseRelease(*text)};
        ready.localFile = local(ready.release.file);
        if (!QFileInfo(ready.localFile).isFile())
            return std::nullopt;
        return ready;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void noteReady(const ProgramRelease& release) {
    writeWhole(QLatin1String(kReadyFile), formatRelease(release));
}

std::optional<StartRecord> readRecord() {
    const std::optional<QByteArray> text = readSmall(QLatin1String(kRecordFile));
    return text ? StartRecord::parse(*text) : std::nullopt;
}

void writeRecord(const StartRecord& record) {
    writeWhole(QLatin1String(kRecordFile), record.format());
}

QString reportLine(const std::optional<ProgramRelease>& published, bool keysConfigured) {
    QString line = QStringLiteral("programa: instalado %1, publicado %2")
                       .arg(installedVersion(), published ? published->version : QStringLiteral("nenhum"));
    if (!platform::programUpdatesItself())
        line += QStringLiteral("; neste sistema o programa é atualizado pelo gerenciador de pacotes: use o apt "
                               "(apt update && apt upgrade)");
    else if (!keysConfigured)
        line += QStringLiteral("; sem [assinatura] chave_publica no arquivo da instalação o programa não se "
                               "atualiza sozinho");
    return line;
}

bool startReadyInstaller(bool startAgain) {
    if (!platform::programUpdatesItself())
        return false;
    try {
        const std::optional<Ready> ready = readyInstaller();
        if (!ready)
            return false;
        const QString own = installedVersion();
        const std::optional<StartRecord> before = readRecord();
        if (!mayInstall(before, own, ready->release.version)) {
            // A version installed since (or given up) needs it no more.
            removeReady();
            return false;
        }
        StartRecord record{.from = own, .to = ready->release.version, .refused = before ? before->refused : QString()};
        // Checked once more just before it starts: the file that passed the checks, still signed
        // by the publisher for this release, and no other.
        if (const std::optional<QString> why = stillTheCheckedInstaller(*ready)) {
            say(QStringLiteral("%1: o instalador \"%2\" %3: por segurança ele não foi iniciado")
                    .arg(fromTo(record), pathInFolder(ready->release.file), *why));
            removeReady();
            return false;
        }
        // The installer of the version installed now: the new installer moves it to "anterior".
        const QString kept = keptInstaller(kInstalledFolder);
        if (!kept.isEmpty()) {
            record.previousInstaller = pathInFolder(QStringLiteral("%1\\%2").arg(QLatin1String(kPreviousFolder), kept));
            record.previousSha256 =
                update::sha256OfFile(local(QStringLiteral("%1\\%2").arg(QLatin1String(kInstalledFolder), kept)));
        } else {
            say(QStringLiteral("%1: não há o instalador da versão %2 em \"%3\": se a versão nova não iniciar, "
                               "não será possível voltar sozinho")
                    .arg(fromTo(record), own, pathInFolder(QLatin1String(kInstalledFolder))));
        }
        writeRecord(record);
        QStringList argv{ready->localFile, QStringLiteral("/S"), QStringLiteral("/ATUALIZACAO")};
        if (startAgain)
            argv << QStringLiteral("/REINICIAR");
        platform::startDetached(argv);
        say(QStringLiteral("%1: instalador \"%2\" iniciado (%3); o programa termina")
                .arg(fromTo(record), pathInFolder(ready->release.file), argv.mid(1).join(QLatin1Char(' '))));
        return true;
    } catch (const Error& e) {
        say(QStringLiteral("a nova versão do programa não foi instalada: ") + e.text());
        return false;
    }
}

bool atProgramStart() {
    if (!platform::programUpdatesItself())
        return true;
    try {
        std::optional<StartRecord> record = readRecord();
        switch (decideAtStart(record, installedVersion())) {
        case AtStart::Nothing:
            return true;
        case AtStart::Count:
            ++record->failedStarts;
            writeRecord(*record);
            say(QStringLiteral("%1: início %2 da versão nova").arg(fromTo(*record)).arg(record->failedStarts));
            return true;
        case AtStart::Reinstall:
            return !reinstallPrevious(*record, true,
                                      QStringLiteral("a versão %1 não abriu a janela em %2 inícios seguidos")
                                          .arg(record->to)
                                          .arg(record->failedStarts));
        }
    } catch (const Error& e) {
        say(QStringLiteral("registro da atualização do programa: ") + e.text());
    }
    return true;
}

void markGoodStart() {
    if (!platform::programUpdatesItself())
        return;
    try {
        std::optional<StartRecord> record = readRecord();
        if (!record || record->started || record->to != installedVersion())
            return;
        record->started = true;
        record->failedStarts = 0;
        writeRecord(*record);
        removeReady();
        say(QStringLiteral("%1: concluída, a versão %2 iniciou").arg(fromTo(*record), record->to));
    } catch (const Error& e) {
        say(QStringLiteral("registro da atualização do programa: ") + e.text());
    }
}

bool putPreviousBackWhenDue() {
    if (!platform::programUpdatesItself())
        return false;
    try {
        const std::optional<StartRecord> record = readRecord();
        if (!previousIsDue(record, installedVersion()))
            return false;
        return reinstallPrevious(*record, false,
                                 QStringLiteral("a versão %1 não abriu a janela em %2 inícios seguidos")
                                     .arg(record->to)
                                     .arg(record->failedStarts));
    } catch (const Error& e) {
        say(QStringLiteral("a versão anterior do programa não foi instalada de novo: ") + e.text());
        return false;
    }
}

} // namespace atualizar::selfupdate
