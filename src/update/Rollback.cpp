#include "update/Rollback.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/Minisign.h"
#include "update/ProgramFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>

namespace atualizar::update {

namespace {

const QString kUtilities = QStringLiteral("c:\\qvtutils");
const QString kPlainUpdater = QStringLiteral("tessavin_atualizador.exe");
const QString kErpUpdater = QStringLiteral("tessavin_atualizador_erp.exe");

// Creates the last level of `folder` only; throws IoError with the system's reason.
void createFolder(const QString& folder, const QString& local) {
    std::error_code ec;
    const bool created = std::filesystem::create_directory(QFile::encodeName(local).constData(), ec);
    if (created && !ec)
        return;
    if (!ec)
        ec = std::make_error_code(std::errc::file_exists); // a file of that name is in the way
    throw IoError(QStringLiteral("Não foi possível criar a pasta \"%1\": %2")
                      .arg(folder, QString::fromLocal8Bit(ec.message().c_str())));
}

bool startable(const QString& file) {
    return looksStartable(inspectProgram(file));
}
bool anyFile(const QString&) {
    return true;
}

// Puts the new file `created` in the place of `target` in one step, when `keep` accepts it;
// `kept` and `replaced` tell that it was. The reason when the rename failed.
std::optional<QString> putInPlace(const QString& created, const QString& target, bool (*keep)(const QString&),
                                  bool& replaced, bool& kept) {
    if (!keep(created))
        return std::nullopt;
    QString error;
    if (!platform::replaceFile(created, target, &error))
        return error;
    kept = true;
    replaced = true;
    // The new name on the disk before the run goes on to replace the updater and record it:
    // a power cut then finds the kept copy under its name. A failed flush leaves the copy in
    // place all the same.
    platform::flushFolder(QFileInfo(target).absolutePath(), nullptr);
    return std::nullopt;
}

// The removal of a spare name under way, if any (see keepWhole).
std::mutex g_removalLock;
std::future<void> g_removal;

void waitForRemoval() {
    const std::lock_guard lock(g_removalLock);
    if (g_removal.valid())
        g_removal.wait();
}

void removeInTheBackground(const QString& path) {
    waitForRemoval();
    const std::lock_guard lock(g_removalLock);
    try {
        g_removal = std::async(std::launch::async, [path] { QFile::remove(path); });
    } catch (const std::system_error&) {
        QFile::remove(path); // no thread to be had: here and now
    }
}

// Copies `source` to `target` through a new file beside the target, put in its place only
// when every byte was read and written, in one step (old copy or new copy, never a mix), and
// only when `keep` accepts what was copied (for an updater: it can be started, so a damaged
// updater never replaces a kept one). The reason when the copy could not be made; the target
// is then untouched and the new file is gone. std::nullopt when copied (`replaced` set), or
// deliberately not (`keep` refused it).
// Like the replacement of the updater itself, the copy is not forced to disk: the
// replacing rename keeps it whole, and a flush would double the cost of a run that keeps
// an updater as large as the one it downloads.
std::optional<QString> copyWhole(const QString& source, const QString& target, bool (*keep)(const QString&),
                                 bool& replaced) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return in.errorString();
    QString error;
    QFile out;
    const QString created = platform::createNewFile(target + QStringLiteral(".copia-"), out, &error);
    if (created.isEmpty())
        return error;
    bool kept = false;
    const auto removeNew = qScopeGuard([&] {
        out.close();
        if (!kept)
            QFile::remove(created);
    });
    if (!platform::copyFileData(in.handle(), out.handle(), &error))
        return error;
    if (!platform::takePermissions(out.handle(), source, &error))
        return error;
    // On its way to the disk while the run connects and downloads: the commit of the
    // record would otherwise wait for all of it at once.
    platform::startWriteback(out.handle(), 0, 0);
    out.close();
    // The source may be the target under another name (a kept copy still a second name of
    // the updater): Windows replaces no name of a file that is open without sharing its
    // removal, as a QFile is, so the source is let go before the replace.
    in.close();
    return putInPlace(created, target, keep, replaced, kept);
}

// Keeps `source` as `target` like copyWhole, but where the file system allows without copying
// a byte: the source gets a second name beside the target (a hard link), which is put in the
// target's place in one step when `keep` accepts it. The kept copy then shares its data with
// the source until the source is replaced by a rename (the data then belong to the kept copy
// alone) or separateKeptCopy gives it data of its own. Where no second name can be made (the
// folder on another drive, a file system without links) the bytes are copied.
std::optional<QString> keepWhole(const QString& source, const QString& target, bool (*keep)(const QString&),
                                 bool& replaced) {
    QString error;
    const QString created = platform::linkNewName(source, target + QStringLiteral(".copia-"), &error);
    if (created.isEmpty())
        return copyWhole(source, target, keep, replaced);
    bool kept = false;
    const auto removeNew = qScopeGuard([&] {
        if (!kept)
            QFile::remove(created);
    });
    // The kept copy being replaced gets a spare name first, so that the rename frees no data
    // (tens of milliseconds for a large updater); the spare name goes in the background.
    const QString spare = QFileInfo::exists(target)
                              ? platform::linkNewName(target, target + QStringLiteral(".anterior-"), &error)
                              : QString();
    std::optional<QString> failure = putInPlace(created, target, keep, replaced, kept);
    if (!spare.isEmpty()) {
        if (kept)
            removeInTheBackground(spare);
        else
            QFile::remove(spare); // the kept copy stays: only a second name goes
    }
    return failure;
}

// Whether both paths name the same file (one file under two names).
bool sameFile(const QString& a, const QString& b) {
    std::error_code ec;
    return std::filesystem::equivalent(QFile::encodeName(a).constData(), QFile::encodeName(b).constData(), ec) && !ec;
}

QString keptCopyPath(const QString& folder, const QString& name) {
    return platform::localPath(folder + QLatin1Char('\\') + name);
}

// Spare names (see keepWhole) that a run stopped before their removal left beside the kept
// copy: each the old data of a kept copy replaced since, or only a name.
void removeLeftSpares(const QString& target) {
    const QFileInfo kept(target);
    const QDir folder = kept.dir();
    const QStringList left =
        folder.entryList({kept.fileName() + QStringLiteral(".anterior-*")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : left)
        QFile::remove(folder.filePath(name));
}

} // namespace

QString RollbackFileName(bool variantByMajor, int installedMajor) {
    return variantByMajor && installedMajor > 14 ? kErpUpdater : kPlainUpdater;
}

std::optional<QString> GuardaAtualizadorAnterior(const QString& folder, bool variantByMajor, int installedMajor,
                                                 IMessagePump& pump) {
    const QString localFolder = platform::localPath(folder);
    if (!QFileInfo(localFolder).isDir())
        createFolder(folder, localFolder);

    const QString name = RollbackFileName(variantByMajor, installedMajor);
    const QString source = platform::localPath(kUtilities + QLatin1Char('\\') + name);
    if (!QFileInfo(source).isFile())
        return std::nullopt;
    const QString target = keptCopyPath(folder, name);
    waitForKeptCopyCleanup();
    removeLeftSpares(target);
    bool replaced = false;
    // Already kept when the kept copy is still a second name of this very updater (a run
    // that stopped before it could separate them).
    const std::optional<QString> failure =
        sameFile(source, target) ? std::nullopt : keepWhole(source, target, startable, replaced);
    if (replaced) {
        // The publisher's signature travels with the copy it signs; a copy without one
        // keeps none, since an older signature would not match it.
        const QString suffix = QLatin1String(minisign::kFileSuffix);
        const QString signature = platform::localPath(kUtilities + QLatin1Char('\\') + name + suffix);
        const QString keptSignature = platform::localPath(folder + QLatin1Char('\\') + name + suffix);
        bool signatureKept = false;
        if (QFileInfo(signature).isFile())
            copyWhole(signature, keptSignature, anyFile, signatureKept);
        if (!signatureKept)
            QFile::remove(keptSignature);
    }
    pump.processMessages();
    return failure;
}

namespace {

// With keys configured, a kept copy starts only when the signature kept beside it is one of
// theirs over this very file and names this file; a copy kept before signatures were
// configured has none and starts only when the user says so. Throws IoError when the copy
// or its signature cannot be read.
bool keptCopyMayStart(const QString& updater, std::span<const minisign::PublicKey> keys, IDialogs& dialogs) {
    if (keys.empty())
        return true;
    const std::optional<QByteArray> signature =
        minisign::readSignatureFile(platform::localPath(updater + QLatin1String(minisign::kFileSuffix)));
    if (!signature)
        return dialogs.confirm(
            QStringLiteral("A cópia guardada \"%1\" não tem assinatura (arquivo .minisig): ela foi guardada antes de "
                           "as assinaturas serem configuradas e não pode ser verificada. Inicia a versão anterior "
                           "assim mesmo ?")
                .arg(updater));
    const minisign::Verdict verdict = minisign::verifyFile(signature, keys, platform::localPath(updater));
    const std::optional<QString> reason =
        verdict.outcome == minisign::Outcome::Verified
            ? minisign::promiseMismatch(verdict.trustedComment, QString(), kPlainUpdater)
            : minisign::refusalReason(verdict);
    if (!reason)
        return true;
    dialogs.showMessage(QStringLiteral("A versão anterior não foi iniciada.\r\nA cópia guardada \"%1\" foi recusada "
                                       "na verificação da assinatura: %2.")
                            .arg(updater, *reason));
    return false;
}

} // namespace

void waitForKeptCopyCleanup() noexcept {
    try {
        waitForRemoval();
    } catch (...) {
        // A spare name left behind is only a name: the next run's copy goes on all the same.
    }
}

void separateKeptCopy(const QString& folder, bool variantByMajor, int installedMajor) noexcept {
    waitForKeptCopyCleanup();
    try {
        const QString name = RollbackFileName(variantByMajor, installedMajor);
        const QString source = platform::localPath(kUtilities + QLatin1Char('\\') + name);
        const QString target = keptCopyPath(folder, name);
        if (!sameFile(source, target))
            return;
        bool replaced = false;
        if (const std::optional<QString> failure = copyWhole(source, target, anyFile, replaced))
            diagnostics::write(QStringLiteral("guardar"),
                               QStringLiteral("a cópia guardada \"%1\" continua um segundo nome do atualizador: %2")
                                   .arg(target, *failure));
    } catch (...) {
        // The kept copy stays what it is: the same updater under a second name.
    }
}

void Restore(IDialogs& dialogs, ILauncher& launcher, std::span<const minisign::PublicKey> signatureKeys) {
    if (!dialogs.confirm(QStringLiteral("Realize um backup antes de prosseguir. Prossegue com a restauração ?")))
        return;
    const QString answer =
        dialogs
            .input(QStringLiteral("Restaurar Atualização Anterior"),
                   QStringLiteral("Informe qual servidor foi feito por último( 1, 2 ou 3 )"), QString())
            .value_or(QString());

    static const char* const folders[] = {kRollbackFolder1, kRollbackFolder2, kRollbackFolder3};
    static const QStringList answers{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    const qsizetype index = answers.indexOf(answer); // exact: " 2", "02" and "2 " match nothing
    diagnostics::write(QStringLiteral("restaurar"), QStringLiteral("servidor informado \"%1\"").arg(answer));
    if (index < 0)
        return;

    const QString updater = QString::fromLatin1(folders[index]) + QLatin1Char('\\') + kPlainUpdater;
    if (!QFileInfo(platform::localPath(updater)).isFile()) {
        diagnostics::write(QStringLiteral("restaurar"), QStringLiteral("\"%1\" não existe").arg(updater));
        dialogs.showMessage(QStringLiteral("Nao ha atualizacao para restaurar feita pelo servidor ") + answer +
                            QLatin1Char('.'));
        return;
    }
    // Another account that may change the kept copy could put any program in its place
    // between the checks and the start.
    if (QString reason; !platform::onlyOwnersMayChange(platform::localPath(updater), &reason)) {
        diagnostics::write(QStringLiteral("restaurar"),
                           QStringLiteral("\"%1\" não foi iniciado: %2").arg(updater, reason));
        dialogs.showMessage(QStringLiteral("A versão anterior não foi iniciada.\r\nA cópia guardada \"%1\" foi "
                                           "recusada: %2. Somente este usuário e os administradores podem ter "
                                           "permissão de alterá-la.")
                                .arg(updater, reason));
        return;
    }
    try {
        if (!keptCopyMayStart(updater, signatureKeys, dialogs)) {
            diagnostics::write(
                QStringLiteral("restaurar"),
                QStringLiteral("\"%1\" não foi iniciado: assinatura recusada ou não confirmada").arg(updater));
            return;
        }
        launcher.winExec(updater);
        diagnostics::write(QStringLiteral("restaurar"), QStringLiteral("iniciado \"%1\"").arg(updater));
    } catch (const Error& e) {
        diagnostics::write(QStringLiteral("restaurar"),
                           QStringLiteral("\"%1\" não foi iniciado: %2").arg(updater, e.text()));
        // The user asked for a restore: say that it did not start, and why.
        dialogs.showMessage(QStringLiteral("A versão anterior não foi iniciada.\r\n") + e.text());
    }
}

} // namespace atualizar::update
