#include "update/Rollback.h"

#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <filesystem>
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

// Copies `source` to `target` through a temporary file beside the target, put in its place
// only when every byte was read and written, in one step (old copy or new copy, never a
// mix). False on any failure; the target is then untouched and the temporary file is gone.
// Like the replacement of the updater itself, the copy is not forced to disk: the
// replacing rename keeps it whole, and a flush would double the cost of a run that keeps
// an updater as large as the one it downloads.
bool copyWhole(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QTemporaryFile out(target + QStringLiteral(".XXXXXX"));
    if (!out.open())
        return false; // the temporary file removes itself
    if (!platform::copyFileData(in.handle(), out.handle()))
        return false;
    // A temporary file is private to its owner; the copy gets the updater's own permissions.
    out.setPermissions(in.permissions());
    out.close();
    if (!platform::replaceFile(out.fileName(), target, nullptr))
        return false;
    out.setAutoRemove(false);
    return true;
}

} // namespace

QString RollbackFileName(bool variantByMajor, int installedMajor) {
    return variantByMajor && installedMajor > 14 ? kErpUpdater : kPlainUpdater;
}

void GuardaAtualizadorAnterior(const QString& folder, bool variantByMajor, int installedMajor, IMessagePump& pump) {
    const QString localFolder = platform::localPath(folder);
    if (!QFileInfo(localFolder).isDir())
        createFolder(folder, localFolder);

    const QString name = RollbackFileName(variantByMajor, installedMajor);
    const QString source = platform::localPath(kUtilities + QLatin1Char('\\') + name);
    if (!QFileInfo(source).isFile())
        return;
    // The result is deliberately not looked at: a run goes on without a fresh copy.
    copyWhole(source, platform::localPath(folder + QLatin1Char('\\') + name));
    pump.processMessages();
}

void Restore(IDialogs& dialogs, ILauncher& launcher) {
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
    if (index < 0)
        return;

    const QString updater = QString::fromLatin1(folders[index]) + QLatin1Char('\\') + kPlainUpdater;
    if (!QFileInfo(platform::localPath(updater)).isFile()) {
        dialogs.showMessage(QStringLiteral("Nao ha atualizacao para restaurar feita pelo servidor ") + answer +
                            QLatin1Char('.'));
        return;
    }
    try {
        launcher.winExec(updater);
    } catch (const Error& e) {
        // The user asked for a restore: say that it did not start, and why.
        dialogs.showMessage(QStringLiteral("A versão anterior não foi iniciada.\r\n") + e.text());
    }
}

} // namespace atualizar::update
