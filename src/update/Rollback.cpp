#include "update/Rollback.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/ProgramFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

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

// Copies `source` to `target` through a new file beside the target, put in its place only
// when every byte was read and written, in one step (old copy or new copy, never a mix), and
// only when what was copied can be started: a damaged updater never replaces a kept one.
// The reason when the copy could not be made; the target is then untouched and the new
// file is gone. std::nullopt when copied, or deliberately not (the source is no program).
// Like the replacement of the updater itself, the copy is not forced to disk: the
// replacing rename keeps it whole, and a flush would double the cost of a run that keeps
// an updater as large as the one it downloads.
std::optional<QString> copyWhole(const QString& source, const QString& target) {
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
    if (!platform::copyFileData(in.handle(), out.handle()))
        return QStringLiteral("a cópia falhou (disco cheio ou erro de leitura)");
    if (!platform::takePermissions(out.handle(), source, &error))
        return error;
    out.close();
    if (!looksStartable(inspectProgram(created)))
        return std::nullopt;
    if (!platform::replaceFile(created, target, &error))
        return error;
    kept = true;
    return std::nullopt;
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
    const std::optional<QString> failure = copyWhole(source, platform::localPath(folder + QLatin1Char('\\') + name));
    pump.processMessages();
    return failure;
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
    try {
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
