/*
 * Turns the name of a program into an argument vector and starts it detached. Both start methods
 * go through CommandFor, which locates the file, has inspectProgram classify it, and then chooses
 * a direct start, a start through Wine or a refusal. Refusals are thrown before
 * platform::startDetached is reached, so a refused program starts nothing. The only state is the
 * Wine name, looked up again at each use.
 */
#include "update/ProcessLauncher.h"

#include "config/Settings.h"
#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/Process.h"
#include "update/ProgramFacts.h"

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
    // A folder of that name does not count as found.
    if (QFileInfo(local).isFile())
        return QFileInfo(local).absoluteFilePath();
    // The folder comes first, PATH second, and only for names without a separator: "tool" may come
    // from PATH, but "bin/tool" missing from the folder is simply not found.
    if (isBareName(program))
        return QStandardPaths::findExecutable(program);
    return QString();
}

// The Wine program `wine` names (a path, or a name looked up on PATH); empty when it is not here.
QString findWine(QString wine) {
    if (wine.isEmpty())
        wine = defaultWine();
    // A name with a slash is checked as it stands and never searched on PATH.
    if (wine.contains(QLatin1Char('/')))
        return QFileInfo(wine).isFile() && QFileInfo(wine).isExecutable() ? wine : QString();
    return QStandardPaths::findExecutable(wine);
}

QString wineProgram(const QString& forProgram, const QString& wine) {
    const QString found = findWine(wine);
    if (found.isEmpty())
        throw Error(QStringLiteral("Não foi possível iniciar \"%1\": é um programa Windows e o Wine (\"%2\") não foi "
                                   "encontrado. Instale o Wine ou indique-o em [plataforma] wine.")
                        .arg(forProgram, wine.isEmpty() ? defaultWine() : wine));
    return found;
}

// Adds the owner's execute bit and leaves the others as they were: 0644 becomes 0744. A file that
// already has the bit is not written to.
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
    const ProgramFacts facts = local.isEmpty() ? ProgramFacts{} : inspectProgram(local);
    const auto refuse = [&](const QString& reason) {
        return Error(QStringLiteral("Não foi possível iniciar \"%1\": %2").arg(program, reason));
    };
    switch (facts.form) {
    case ProgramForm::Missing:
        throw refuse(QStringLiteral("o arquivo não foi encontrado."));
    case ProgramForm::Empty:
        throw refuse(QStringLiteral("o arquivo está vazio (0 bytes)."));
    case ProgramForm::Other:
        throw refuse(QStringLiteral("o arquivo não é um programa (nem Windows, nem ELF, nem script)."));
    case ProgramForm::DamagedWindowsImage:
    case ProgramForm::DamagedElf:
        throw refuse(QStringLiteral("o programa está danificado ou incompleto."));
    case ProgramForm::WindowsImage:
        // Both Windows cases return here, so giveOwnerExecute below touches only ELF programs and
        // scripts.
        if (platform::windowsProgramsRunNatively())
            return QStringList{local} + arguments;
        // Wine comes first and the program is its first argument: {wine, local, arguments...}.
        return QStringList{wineProgram(program, wine), local} + arguments;
    case ProgramForm::Script:
        if (!facts.interpreterFound)
            throw refuse(QStringLiteral("o interpretador \"%1\" não existe.").arg(facts.interpreter));
        break;
    case ProgramForm::Elf:
        break;
    }
    giveOwnerExecute(program, local);
    return QStringList{local} + arguments;
}

bool ProcessLauncher::startsWindowsPrograms() const {
    return platform::windowsProgramsRunNatively() || !findWine(m_wine).isEmpty();
}

void ProcessLauncher::shellOpen(const QString& file, const QString& workDir) {
    // An empty folder stays empty instead of being mapped. CommandFor gets the unmapped one,
    // because locate maps the folder and program joined.
    const QString localWorkDir = workDir.isEmpty() ? QString() : platform::localPath(workDir);
    platform::startDetached(CommandFor(file, {}, workDir, m_wine), localWorkDir);
}

void ProcessLauncher::winExec(const QString& commandLine) {
    const QStringList tokens = platform::splitCommandLine(commandLine);
    // Checked before first() is used, which needs a non-empty list; a quoted empty name is refused
    // as well.
    if (tokens.isEmpty() || tokens.first().isEmpty())
        throw Error(QStringLiteral("Nenhum programa foi indicado para iniciar."));
    // "app.exe /s" gives the program "app.exe" and the argument "/s". With no folder passed, a
    // relative program is looked for in the current one.
    platform::startDetached(CommandFor(tokens.first(), tokens.mid(1), QString(), m_wine));
}

} // namespace atualizar::update
