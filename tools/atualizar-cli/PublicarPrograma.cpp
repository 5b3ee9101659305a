// atualizar-cli publicar-programa: a release of this program itself, as the sites' copies of it
// look for it on the production run's sources: its version file, its installer and the
// installer's signature for the channel "programa", which no ERP updater's signature can pass
// for (and the other way round).
#include "Commands.h"

#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/StandardOutput.h"
#include "selfupdate/ProgramRelease.h"
#include "update/Minisign.h"
#include "update/Sha256.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>

namespace atualizar::cli {

namespace {

// Messages go to stderr, which leaves stdout to the version text or to the list of files to
// upload.
void note(const QString& text) {
    platform::printText(stderr, "atualizar-cli publicar-programa: %s\n", text.toUtf8().constData());
}

// A Windows path is mapped to its place on this machine; a path in another form is taken as
// already local.
QString localOf(const QString& file) {
    return isWindowsPath(file) ? platform::localPath(file) : file;
}

struct Request {
    QString version; // normalised, four numbers
    QString file;    // INSTALADOR as given
    QString local;   // on this machine
    // Empty when no key was given: publish then signs nothing and looks for a signature beside the
    // installer.
    QString keyFile;
    std::optional<int> passwordFd;
    // Empty when --saida was not given: the version text then goes to stdout and no installer is
    // copied.
    QString outDir;
};

// Takes the version and the installer by position, then pairs of option and value. A nullopt
// becomes kExitBadArguments in publicarPrograma; of the refusals, only a bad version and a
// --senha-fd without a key print their reason here.
std::optional<Request> parse(int count, char** args) {
    if (count < 2)
        return std::nullopt;
    Request r;
    const std::optional<QString> version = selfupdate::normalVersion(QString::fromLocal8Bit(args[0]));
    if (!version) {
        platform::printText(stderr,
                            "atualizar-cli publicar-programa: versão inválida \"%s\": use até quatro números "
                            "separados por ponto, como 1.1\n",
                            args[0]);
        return std::nullopt;
    }
    r.version = *version;
    r.file = QString::fromLocal8Bit(args[1]);
    r.local = localOf(r.file);
    // Each option takes the next argument as its value, hence the step of two. With count 5, the
    // option at index 4 would need index 5, so the arguments are refused.
    for (int i = 2; i < count; i += 2) {
        if (i + 1 >= count)
            return std::nullopt;
        const QString value = QString::fromLocal8Bit(args[i + 1]);
        // The isEmpty tests here and below send a repeated option to the last branch: "--assinar a
        // --assinar b" is refused instead of one key silently replacing the other.
        if (std::strcmp(args[i], "--assinar") == 0 && r.keyFile.isEmpty()) {
            r.keyFile = localOf(value);
        } else if (std::strcmp(args[i], "--saida") == 0 && r.outDir.isEmpty()) {
            r.outDir = localOf(value);
        } else if (std::strcmp(args[i], "--senha-fd") == 0 && !r.passwordFd) {
            bool number = false;
            const int fd = value.toInt(&number);
            // Text that is no integer leaves number false, and a descriptor cannot be negative; 0,
            // the standard input, is accepted.
            if (!number || fd < 0)
                return std::nullopt;
            r.passwordFd = fd;
        } else {
            return std::nullopt;
        }
    }
    // Checked after the loop because the options may come in either order.
    if (r.passwordFd && r.keyFile.isEmpty()) {
        platform::writeText(stderr, "atualizar-cli publicar-programa: --senha-fd só vale com --assinar\n");
        return std::nullopt;
    }
    return r;
}

// Replaces the file's content or throws. QFile buffers what it is given, so a full disk may show
// only at the flush, which is why that is tested along with the byte count.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QStringLiteral("não foi possível gravar \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// An existing signature beside the installer must be one for this release of the program.
bool checkExistingSignature(const selfupdate::ProgramRelease& release, const QString& at) {
    // No signature is only a warning: the release can still be published unsigned, and the false
    // returned keeps the signature out of the copies and of the upload list.
    const std::optional<QByteArray> text = update::minisign::readSignatureFile(at);
    if (!text) {
        note(QStringLiteral("sem assinatura (\"%1\" não existe): nenhuma instalação aceita o programa sem ela; use "
                            "--assinar CHAVE")
                 .arg(QDir::toNativeSeparators(at)));
        return false;
    }
    const std::optional<update::minisign::Signature> signature = update::minisign::parseSignature(*text);
    // Tested in order: the format, the channel, then the promised version and file name. The
    // mismatch functions return nullopt when all agrees, so the assignment inside the condition
    // both keeps the reason and decides whether to go on.
    std::optional<QString> mismatch;
    if (!signature)
        mismatch = QStringLiteral("o arquivo não está no formato do minisign");
    else if (!(mismatch =
                   update::minisign::channelMismatch(signature->trustedComment, update::minisign::Channel::Program)))
        mismatch = update::minisign::promiseMismatch(signature->trustedComment, update::VersionKey(release.version),
                                                     release.file);
    if (mismatch)
        throw Error(QStringLiteral("a assinatura \"%1\" não serve para esta publicação: %2. Assine de novo (--assinar "
                                   "CHAVE) ou apague-a; nada foi escrito")
                        .arg(QDir::toNativeSeparators(at), *mismatch));
    return true;
}

int publish(const Request& r) {
    if (!QFileInfo(r.local).isFile())
        throw Error(QStringLiteral("o instalador \"%1\" não existe").arg(QDir::toNativeSeparators(r.file)));
    // The file name is taken from the local path, since outside Windows QFileInfo does not split a
    // path at backslashes.
    selfupdate::ProgramRelease release{.version = r.version,
                                       .file = QFileInfo(r.local).fileName(),
                                       .sha256 = update::sha256OfFile(r.local),
                                       .size = QFileInfo(r.local).size()};
    // Checked as a site's copy will read it, before anything is written.
    release = selfupdate::parseRelease(selfupdate::formatRelease(release));
    // The installer of another build would install a version other than the one published.
    const QString own = util::FileVersionTextOfLocalFile(r.local);
    // The installer's own version is normalised before comparing, as the requested one was in
    // parse, so two spellings of one version count as equal. An installer without version text is
    // refused too.
    if (own.isEmpty() || selfupdate::normalVersion(own) != r.version)
        throw Error(
            QStringLiteral("\"%1\" é da versão \"%2\" (o recurso de versão do instalador), e não da %3 que seria "
                           "publicada: nada foi escrito")
                .arg(QDir::toNativeSeparators(r.file), own, r.version));
    if (!r.outDir.isEmpty() && !QDir().mkpath(r.outDir))
        throw Error(QStringLiteral("não foi possível criar a pasta \"%1\"").arg(QDir::toNativeSeparators(r.outDir)));
    // Without an output folder the installer stays where it is and a new signature goes beside it.
    const QString installerOut = r.outDir.isEmpty() ? r.local : QDir(r.outDir).filePath(release.file);
    const QString signatureOut = installerOut + QLatin1String(update::minisign::kFileSuffix);
    const QString signatureBeside = r.local + QLatin1String(update::minisign::kFileSuffix);
    // Stays true when a key is given; only the check of an existing signature can lower it.
    bool signedRelease = true;
    if (!r.keyFile.isEmpty())
        signFile(r.keyFile, r.passwordFd, r.file, r.local, selfupdate::trustedComment(release), signatureOut);
    else
        signedRelease = checkExistingSignature(release, signatureBeside);
    const QByteArray text = selfupdate::formatRelease(release);
    // Only the version text is printed here. The flush is tested because a redirected stdout can
    // fail as late as that, and the caller must not take a cut text for a success.
    if (r.outDir.isEmpty()) {
        platform::writeText(stdout, text);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    // With --saida naming the installer's own folder both paths are one file, and the remove below
    // would delete the source. A destination that does not exist yet has an empty canonical path,
    // so it differs and the copy is made.
    if (QFileInfo(installerOut).canonicalFilePath() != QFileInfo(r.local).canonicalFilePath()) {
        // QFile::copy does not overwrite, so an earlier copy has to go first. The copy is then
        // hashed again, to match the SHA-256 that the version file announces.
        QFile::remove(installerOut);
        if (!QFile::copy(r.local, installerOut) || update::sha256OfFile(installerOut) != release.sha256)
            throw Error(QStringLiteral("não foi possível copiar \"%1\" para \"%2\"")
                            .arg(QDir::toNativeSeparators(r.file), QDir::toNativeSeparators(installerOut)));
        // With a key, signFile was already given signatureOut as its destination; only a signature
        // found beside the installer still has to be copied.
        if (r.keyFile.isEmpty() && signedRelease) {
            QFile::remove(signatureOut);
            if (!QFile::copy(signatureBeside, signatureOut))
                throw Error(
                    QStringLiteral("não foi possível copiar \"%1\"").arg(QDir::toNativeSeparators(signatureBeside)));
        }
    }
    // Written after the installer and signature are in place, so a failure above throws before a
    // new version file announces them.
    const QString versionOut = QDir(r.outDir).filePath(QLatin1String(selfupdate::kVersionFileName));
    writeWhole(versionOut, text);
    QStringList uploads{installerOut};
    if (signedRelease)
        uploads << signatureOut;
    uploads << versionOut;
    note(QStringLiteral("envie a cada fonte da atualização de produção (o servidor FTP e cada espelho de [espelhos]), "
                        "em modo binário, para a pasta \"%1\", nesta ordem (o arquivo de versão por último):")
             .arg(QLatin1String(selfupdate::kReleaseFolder)));
    for (const QString& file : uploads)
        platform::printText(stdout, "%s\n", QDir::toNativeSeparators(file).toUtf8().constData());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace

int publicarPrograma(int count, char** args) {
    const std::optional<Request> request = parse(count, args);
    // parse has done its own explaining, so nothing more is said here.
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
