#include "update/ProcessLauncher.h"

#include "config/Settings.h"
#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace atualizar::update {

namespace {

bool isRelative(const QString& path) {
    return !platform::isDriveCPath(path) && !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('\\'));
}

bool isBareName(const QString& path) {
    return !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'));
}

// The local file `program` names, or an empty text when there is none.
QString locate(const QString& program, const QString& workDir) {
    QString local;
    if (isRelative(program)) {
        const QString folder = workDir.isEmpty() ? QDir::currentPath() : workDir;
        // Joined as a Windows path so that drive C folders match without regard to case.
        local = platform::localPath(folder + QLatin1Char('\\') + program);
    } else {
        local = platform::localPath(program);
    }
    if (QFileInfo(local).isFile())
        return QFileInfo(local).absoluteFilePath();
    if (isBareName(program))
        return QStandardPaths::findExecutable(program);
    return QString();
}

QString wineProgram(const QString& forProgram, QString wine) {
    if (wine.isEmpty())
        wine = defaultWine();
    const QString found = wine.contains(QLatin1Char('/')) ? (QFileInfo(wine).isExecutable() ? wine : QString())
                                                          : QStandardPaths::findExecutable(wine);
    if (found.isEmpty())
        throw Error(QStringLiteral("Não foi possível iniciar \"%1\": é um programa Windows e o Wine (\"%2\") não foi "
                                   "encontrado. Instale o Wine ou indique-o em [plataforma] wine.")
                        .arg(forProgram, wine));
    return found;
}

void giveOwnerExecute(const QString& program, const QString& local) {
    const QFileDevice::Permissions perms = QFile::permissions(local);
    if (perms & QFileDevice::ExeOwner)
        return;
    if (!QFile::setPermissions(local, perms | QFileDevice::ExeOwner))
        throw Error(
            QStringLiteral("Não foi possível iniciar \"%1\": sem permissão para torná-lo executável.").arg(program));
}

} // namespace

QStringList CommandFor(const QString& program, const QStringList& arguments, const QString& workDir,
                       const QString& wine) {
    const QString local = locate(program, workDir);
    switch (local.isEmpty() ? platform::ProgramKind::Missing : platform::programKind(local)) {
    case platform::ProgramKind::Missing:
        throw Error(QStringLiteral("Não foi possível iniciar \"%1\": o arquivo não foi encontrado.").arg(program));
    case platform::ProgramKind::NotProgram:
        throw Error(QStringLiteral("Não foi possível iniciar \"%1\": o arquivo não é um programa (nem Windows, nem "
                                   "ELF, nem script).")
                        .arg(program));
    case platform::ProgramKind::Windows:
        return QStringList{wineProgram(program, wine), local} + arguments;
    case platform::ProgramKind::Native:
        giveOwnerExecute(program, local);
        break;
    }
    return QStringList{local} + arguments;
}

void ProcessLauncher::shellOpen(const QString& file, const QString& workDir) {
    const QString localWorkDir = workDir.isEmpty() ? QString() : platform::localPath(workDir);
    platform::startDetached(CommandFor(file, {}, workDir, m_wine), localWorkDir);
}

void ProcessLauncher::winExec(const QString& commandLine) {
    const QStringList tokens = platform::splitCommandLine(commandLine);
    if (tokens.isEmpty() || tokens.first().isEmpty())
        throw Error(QStringLiteral("Nenhum programa foi indicado para iniciar."));
    platform::startDetached(CommandFor(tokens.first(), tokens.mid(1), QString(), m_wine));
}

} // namespace atualizar::update
