// atualizar-cli publicar: the version file a server publishes for one release of an updater,
// the patches from earlier updaters to it, the updater's signature, and the folder of files
// to upload with the order to upload them in.
#include "Commands.h"

#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/SecretInput.h"
#include "platform/StandardOutput.h"
#include "update/DownloadChecks.h"
#include "update/Minisign.h"
#include "update/Patch.h"
#include "update/Sha256.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace atualizar::cli {

namespace {

namespace minisign = update::minisign;

// Where a script hands over the password of the signing key when no option names a
// descriptor; never an argument, which other users of the machine can read.
constexpr char kPasswordVariable[] = "ATUALIZAR_SENHA_CHAVE";
constexpr int kMaxPassword = 4096;

// Both the new updater and the earlier ones pass through here, so "C:\..." and local paths can be
// mixed in one call. A path such as "build/a.exe" comes back unchanged.
QString localOf(const QString& file) {
    return isWindowsPath(file) ? platform::localPath(file) : file;
}

QByteArray nativeUtf8(const QString& text) {
    return QDir::toNativeSeparators(text).toUtf8();
}

void note(const QString& text) {
    platform::printText(stderr, "atualizar-cli publicar: %s\n", text.toUtf8().constData());
}

struct Request {
    QString version;
    QString file;     // ARQUIVO as given
    QString local;    // ARQUIVO on this machine
    QString fileName; // its base name: what the signature's arquivo= names
    QStringList previous;
    QString keyFile; // --assinar
    minisign::Channel channel = minisign::Channel::Production;
    QString outDir; // --saida
    std::optional<int> passwordFd;
    int level = update::kPatchLevel; // --nivel
    bool compress = false;           // --comprimir
    std::optional<int> rollout;      // --liberacao; without it the version file says nothing, which means 100
};

// The request, or std::nullopt for bad arguments (the reason said on standard error when
// the usage alone would not tell it).
std::optional<Request> parse(int count, char** args) {
    // VERSAO ARQUIVO, then options that each take one value, and --comprimir.
    if (count < 2)
        return std::nullopt;
    Request r;
    r.version = QString::fromLocal8Bit(args[0]);
    if (!QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")).match(r.version).hasMatch()) {
        platform::printText(
            stderr,
            "atualizar-cli publicar: versão inválida \"%s\": use quatro números separados por ponto, como "
            "15.2.3.5\n",
            args[0]);
        return std::nullopt;
    }
    r.file = QString::fromLocal8Bit(args[1]);
    r.local = localOf(r.file);
    r.fileName = QFileInfo(QString(r.file).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    bool channelGiven = false;
    bool levelGiven = false;
    for (int i = 2; i < count; i += 2) {
        const char* option = args[i];
        if (std::strcmp(option, "--comprimir") == 0 && !r.compress) {
            r.compress = true;
            --i; // takes no value
            continue;
        }
        if (i + 1 >= count)
            return std::nullopt;
        const QString value = QString::fromLocal8Bit(args[i + 1]);
        if (std::strcmp(option, "--nivel") == 0 && !levelGiven) {
            levelGiven = true;
            bool number = false;
            r.level = value.toInt(&number);
            if (!number || r.level < update::kPatchLevelMin || r.level > update::kPatchLevelMax) {
                platform::printText(stderr, "atualizar-cli publicar: nível inválido \"%s\": use um número de %d a %d\n",
                                    args[i + 1], update::kPatchLevelMin, update::kPatchLevelMax);
                return std::nullopt;
            }
        } else if (std::strcmp(option, "--delta-de") == 0) {
            r.previous.append(value);
        } else if (std::strcmp(option, "--assinar") == 0 && r.keyFile.isEmpty()) {
            r.keyFile = localOf(value);
        } else if (std::strcmp(option, "--canal") == 0 && !channelGiven) {
            channelGiven = true;
            if (value == minisign::channelText(minisign::Channel::Test)) {
                r.channel = minisign::Channel::Test;
            } else if (value != minisign::channelText(minisign::Channel::Production)) {
                platform::printText(stderr, "atualizar-cli publicar: canal inválido \"%s\": use producao ou testes\n",
                                    args[i + 1]);
                return std::nullopt;
            }
        } else if (std::strcmp(option, "--saida") == 0 && r.outDir.isEmpty()) {
            r.outDir = localOf(value);
        } else if (std::strcmp(option, "--liberacao") == 0 && !r.rollout) {
            bool number = false;
            const int percent = value.toInt(&number);
            if (!number || percent < 0 || percent > 100) {
                platform::printText(stderr,
                                    "atualizar-cli publicar: liberação inválida \"%s\": use um número de 0 a 100\n",
                                    args[i + 1]);
                return std::nullopt;
            }
            r.rollout = percent;
        } else if (std::strcmp(option, "--senha-fd") == 0 && !r.passwordFd) {
            bool number = false;
            const int fd = value.toInt(&number);
            if (!number || fd < 0) {
                platform::printText(stderr, "atualizar-cli publicar: descritor inválido \"%s\"\n", args[i + 1]);
                return std::nullopt;
            }
            r.passwordFd = fd;
        } else {
            return std::nullopt;
        }
    }
    if (r.passwordFd && r.keyFile.isEmpty()) {
        platform::writeText(stderr, "atualizar-cli publicar: --senha-fd só vale com --assinar\n");
        return std::nullopt;
    }
    return r;
}

// Refuses an updater whose own version resource names another version than the one the
// version file will publish: a build of the wrong release. A file without one (not a
// Windows program, or one that declares no version) cannot be checked, and is said so.
void checkOwnVersion(const Request& r) {
    const QString own = util::FileVersionTextOfLocalFile(r.local);
    if (own.isEmpty()) {
        note(QStringLiteral("\"%1\" não tem recurso de versão (não é um executável Windows, ou não declara versão): a "
                            "versão dele não foi conferida com %2")
                 .arg(QDir::toNativeSeparators(r.file), r.version));
        return;
    }
    if (update::VersionKey(own) != update::VersionKey(r.version))
        throw Error(QStringLiteral("\"%1\" é da versão %2 (o recurso de versão do executável), e não da %3 que seria "
                                   "publicada: nada foi escrito")
                        .arg(QDir::toNativeSeparators(r.file), own, r.version));
}

// What the signature of this release promises: the release, the file, the channel.
QByteArray trustedComment(const Request& r) {
    return QStringLiteral("versao=%1 arquivo=%2 canal=%3")
        .arg(r.version, r.fileName, minisign::channelText(r.channel))
        .toUtf8();
}

// The password of an encrypted key: from the descriptor --senha-fd names, else from
// ATUALIZAR_SENHA_CHAVE, else typed at the terminal without echo.
QByteArray password(const Request& r) {
    if (r.passwordFd)
        return platform::readLineFromDescriptor(*r.passwordFd, kMaxPassword);
    if (qEnvironmentVariableIsSet(kPasswordVariable))
        return qgetenv(kPasswordVariable);
    const std::optional<QByteArray> typed =
        platform::readHiddenLine(QStringLiteral("Senha da chave \"%1\": ").arg(QDir::toNativeSeparators(r.keyFile)));
    if (!typed)
        throw Error(QStringLiteral("a chave \"%1\" tem senha, e não há terminal para pedi-la: use --senha-fd N ou a "
                                   "variável %2")
                        .arg(QDir::toNativeSeparators(r.keyFile), QLatin1String(kPasswordVariable)));
    return *typed;
}

QByteArray readWhole(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("não foi possível ler %1 \"%2\": %3")
                        .arg(what, QDir::toNativeSeparators(path), file.errorString()));
    return file.read(64 * 1024);
}

void writeWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QStringLiteral("não foi possível gravar \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// Signs the updater with the key file --assinar names, writes the signature to `to`, and
// checks it as the runs will: with the key's own public half, the release, the file and the
// channel (`comment`, the trusted comment).
void signUpdater(const Request& r, const QString& to, const QByteArray& comment) {
    const QByteArray keyText = readWhole(r.keyFile, QStringLiteral("a chave"));
    QByteArray secret;
    if (minisign::secretKeyNeedsPassword(keyText))
        secret = password(r);
    const minisign::SecretKey key = [&] {
        try {
            return minisign::decodeSecretKey(keyText, secret);
        } catch (const Error& e) {
            throw Error(QStringLiteral("chave \"%1\": %2").arg(QDir::toNativeSeparators(r.keyFile), e.text()));
        }
    }();
    QFile updater(r.local);
    if (!updater.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("não foi possível ler \"%1\": %2")
                        .arg(QDir::toNativeSeparators(r.file), updater.errorString()));
    const QString keyId = minisign::keyIdText(key.id);
    const QByteArray text = minisign::sign(
        key, updater, comment, QStringLiteral("assinatura do atualizar-cli com a chave %1").arg(keyId).toLatin1());
    updater.seek(0);
    const minisign::PublicKey publicKey = key.publicKey();
    const minisign::Verdict verdict = minisign::verify(text, std::span(&publicKey, 1), updater);
    if (verdict.outcome != minisign::Outcome::Verified)
        throw Error(QStringLiteral("a assinatura feita não confere: %1").arg(minisign::refusalReason(verdict)));
    writeWhole(to, text);
    note(QStringLiteral("\"%1\": assinado com a chave %2 (\"%3\")")
             .arg(QDir::toNativeSeparators(to), keyId, QString::fromUtf8(comment)));
}

// An existing signature beside the updater must promise this release, this file and this
// channel: one left from another build would make every signed site refuse the release.
// Its file signature needs the public key, which verificar --completo checks after the
// upload. Returns whether there is one.
bool checkExistingSignature(const Request& r, const QString& at) {
    const std::optional<QByteArray> text = minisign::readSignatureFile(at);
    if (!text) {
        note(QStringLiteral("sem assinatura (\"%1\" não existe): as instalações com [assinatura] chave_publica "
                            "recusarão esta versão; use --assinar CHAVE")
                 .arg(QDir::toNativeSeparators(at)));
        return false;
    }
    const QString refused = QStringLiteral("a assinatura \"%1\" não serve para esta publicação: %2. Assine de novo "
                                           "(--assinar CHAVE) ou apague-a; nada foi escrito");
    const std::optional<minisign::Signature> signature = minisign::parseSignature(*text);
    if (!signature)
        throw Error(
            refused.arg(QDir::toNativeSeparators(at), QStringLiteral("o arquivo não está no formato do minisign")));
    std::optional<QString> mismatch =
        minisign::promiseMismatch(signature->trustedComment, update::VersionKey(r.version), r.fileName);
    if (!mismatch)
        mismatch = minisign::channelMismatch(signature->trustedComment, r.channel);
    if (mismatch)
        throw Error(refused.arg(QDir::toNativeSeparators(at), *mismatch));
    return true;
}

// Copies the updater into the upload folder, unless it is already there, and checks that the
// copy is the same file.
void copyUpdater(const Request& r, const QString& to, const QString& digest) {
    if (QFileInfo(to).canonicalFilePath() == QFileInfo(r.local).canonicalFilePath())
        return;
    QFile::remove(to);
    QFile from(r.local);
    if (!from.copy(to))
        throw Error(QStringLiteral("não foi possível copiar \"%1\" para \"%2\": %3")
                        .arg(QDir::toNativeSeparators(r.file), QDir::toNativeSeparators(to), from.errorString()));
    if (update::sha256OfFile(to) != digest)
        throw Error(QStringLiteral("a cópia \"%1\" não ficou igual ao atualizador").arg(QDir::toNativeSeparators(to)));
}

// Where the channel's run looks for this release: the run of the production server for
// "producao", the test server's for "testes", with the files of the version's major.
update::RunPaths channelPaths(const Request& r) {
    const update::RunId run =
        r.channel == minisign::Channel::Test ? update::RunId::TestServer : update::RunId::Production;
    return update::requirePaths(update::runProfile(run), update::MajorVersion(update::SplitVersion(r.version)),
                                QStringLiteral("<pasta do sistema>"));
}

// Above this share of its size left by a quick compression, most of an updater's bytes
// already look random: an installer or archive compressed on its own.
constexpr double kLooksCompressed = 0.9;

// Making a patch at a high level takes seconds to minutes: a line says what is being made.
void making(const QString& what, int level) {
    note(QStringLiteral("fazendo %1 (nível %2; pode levar alguns minutos)...").arg(what).arg(level));
}

QString baseName(const QString& serverPath) {
    return serverPath.mid(serverPath.lastIndexOf(QLatin1Char('/')) + 1);
}

int publish(const Request& r) {
    const QString digest = update::sha256OfFile(r.local);
    const qint64 size = QFileInfo(r.local).size();
    checkOwnVersion(r);
    const update::RunPaths paths = channelPaths(r);
    if (!r.outDir.isEmpty() && !QDir().mkpath(r.outDir))
        throw Error(QStringLiteral("não foi possível criar a pasta \"%1\"").arg(QDir::toNativeSeparators(r.outDir)));
    // With --saida every file goes into that folder, else beside the updater.
    const QString updaterOut = r.outDir.isEmpty() ? r.local : QDir(r.outDir).filePath(r.fileName);
    const QString signatureOut = updaterOut + QLatin1String(minisign::kFileSuffix);
    const QString signatureBeside = r.local + QLatin1String(minisign::kFileSuffix);
    bool signedRelease = true;
    if (!r.keyFile.isEmpty())
        signUpdater(r, signatureOut, trustedComment(r));
    else
        signedRelease = checkExistingSignature(r, signatureBeside);
    if (!r.outDir.isEmpty()) {
        copyUpdater(r, updaterOut, digest);
        if (r.keyFile.isEmpty() && signedRelease && signatureBeside != signatureOut)
            writeWhole(signatureOut, readWhole(signatureBeside, QStringLiteral("a assinatura")));
    }
    if (baseName(paths.remoteUpdater).compare(r.fileName, Qt::CaseInsensitive) != 0)
        note(QStringLiteral("a atualização do canal %1 baixa \"%2\", e não \"%3\": as instalações recusarão uma "
                            "assinatura de outro arquivo")
                 .arg(minisign::channelText(r.channel), baseName(paths.remoteUpdater), r.fileName));

    QStringList uploads{updaterOut};
    if (signedRelease)
        uploads << signatureOut;
    // Windows line ends, like the version files the servers publish.
    QByteArray text = QStringLiteral("[sistema]\r\nversao=%1\r\ntamanho=%2\r\nsha256=%3\r\n")
                          .arg(r.version)
                          .arg(size)
                          .arg(digest)
                          .toLatin1();
    if (r.rollout) // the share of the sites whose scheduled download takes it; the button always does
        text += QStringLiteral("liberacao=%1\r\n").arg(*r.rollout).toLatin1();
    // A compressed updater defeats patches and compression alike; said once, with the fix.
    bool compressedWarned = false;
    const auto warnCompressed = [&](const QString& why) {
        if (compressedWarned)
            return;
        compressedWarned = true;
        note(QStringLiteral("\"%1\" já é comprimido (%2): as atualizações parciais entre versões ficam quase do "
                            "tamanho dele, e comprimi-lo não ganha nada. Gere o instalador sem compressão (no NSIS, "
                            "SetCompress off) e publique com --comprimir, que o comprime no caminho: as instalações "
                            "baixam menos, e as atualizações parciais entre versões ficam pequenas")
                 .arg(QDir::toNativeSeparators(r.file), why));
    };
    if (const std::optional<double> share = update::quickCompressedShare(r.local); share && *share > kLooksCompressed)
        warnCompressed(
            QStringLiteral("comprimido rapidamente ainda tem %1% do tamanho").arg(100.0 * *share, 0, 'f', 0));
    // One patch per earlier updater, beside the new one; a patch no smaller than the updater
    // itself saves nothing and is left out.
    for (const QString& from : r.previous) {
        try {
            const QString key = update::patchBaseKey(update::sha256OfFile(localOf(from)));
            const QString patch = update::patchPath(updaterOut, key);
            making(QStringLiteral("a atualização parcial de \"%1\"").arg(from), r.level);
            const update::PatchMade made = update::makePatch(localOf(from), r.local, patch, r.level);
            if (2 * made.size > size)
                warnCompressed(QStringLiteral("a atualização parcial de \"%1\" tem %2% do tamanho dele")
                                   .arg(from)
                                   .arg(100.0 * static_cast<double>(made.size) / static_cast<double>(size), 0, 'f', 0));
            if (made.size >= size) {
                QFile::remove(patch);
                note(QStringLiteral(
                         "a atualização parcial de \"%1\" teria %2 bytes, não menos que os %3 do atualizador: "
                         "deixada de fora")
                         .arg(from)
                         .arg(made.size)
                         .arg(size));
                continue;
            }
            text += QStringLiteral("delta.%1=%2 %3\r\n").arg(key).arg(made.size).arg(made.sha256).toLatin1();
            uploads << patch;
            platform::printText(stderr, "atualizar-cli publicar: \"%s\": %lld bytes (%.1f%% do atualizador)\n",
                                nativeUtf8(patch).constData(), static_cast<long long>(made.size),
                                size > 0 ? 100.0 * static_cast<double>(made.size) / static_cast<double>(size) : 0.0);
        } catch (const Error& e) {
            throw Error(QStringLiteral("atualização parcial de \"%1\": %2").arg(from, e.text()));
        }
    }
    if (r.compress) {
        const QString compressed = update::compressedPath(updaterOut);
        making(QStringLiteral("o atualizador comprimido"), r.level);
        const update::PatchMade made = [&] {
            try {
                return update::makePatch(QString(), r.local, compressed, r.level);
            } catch (const Error& e) {
                throw Error(QStringLiteral("atualizador comprimido: %1").arg(e.text()));
            }
        }();
        // Less than a tenth saved is not worth a second way to download the release.
        if (10 * made.size > 9 * size) {
            QFile::remove(compressed);
            note(
                QStringLiteral("o atualizador comprimido teria %1 bytes, %2% dos %3 do atualizador: deixado de fora")
                    .arg(made.size)
                    .arg(size > 0 ? 100.0 * static_cast<double>(made.size) / static_cast<double>(size) : 0.0, 0, 'f', 1)
                    .arg(size));
        } else {
            text += QStringLiteral("comprimido=%1 %2\r\n").arg(made.size).arg(made.sha256).toLatin1();
            uploads << compressed;
            platform::printText(stderr, "atualizar-cli publicar: \"%s\": %lld bytes (%.1f%% do atualizador)\n",
                                nativeUtf8(compressed).constData(), static_cast<long long>(made.size),
                                size > 0 ? 100.0 * static_cast<double>(made.size) / static_cast<double>(size) : 0.0);
        }
    }
    if (r.outDir.isEmpty()) {
        platform::writeText(stdout, text);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    const QString versionOut = QDir(r.outDir).filePath(baseName(paths.remoteVersion));
    writeWhole(versionOut, text);
    uploads << versionOut;
    // The version file goes last on every source: a site that reads it finds the release's
    // files already there.
    const QString folder = paths.remoteVersion.left(paths.remoteVersion.lastIndexOf(QLatin1Char('/')) + 1);
    note(QStringLiteral("envie a cada fonte (o servidor FTP e cada espelho de [espelhos]), em modo binário, para a "
                        "pasta \"%1\", nesta ordem (o arquivo de versão por último):")
             .arg(folder));
    for (const QString& file : uploads)
        platform::printText(stdout, "%s\n", nativeUtf8(file).constData());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace

void signFile(const QString& keyFile, std::optional<int> passwordFd, const QString& file, const QString& localFile,
              const QByteArray& comment, const QString& to) {
    Request r;
    r.keyFile = keyFile;
    r.passwordFd = passwordFd;
    r.file = file;
    r.local = localFile;
    signUpdater(r, to, comment);
}

int publicar(int count, char** args) {
    const std::optional<Request> request = parse(count, args);
    if (!request)
        return kExitBadArguments;
    try {
        return publish(*request);
    } catch (const Error& e) {
        note(e.text());
        return kExitFailed;
    }
}

} // namespace atualizar::cli
