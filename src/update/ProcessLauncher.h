#pragma once

// Starts the programs the runs, the restore and the wait helper name, on this machine.

#include "config/Settings.h"
#include "core/Ports.h"

#include <QString>
#include <QStringList>

namespace atualizar::update {

// The Wine program when the deployment names none.
inline QString defaultWine() {
    return QString::fromLatin1(config::deployment::PlataformaWine.defaultValue);
}

// The argument vector that starts `program` with `arguments` here.
// `program` is a Windows path on drive C (mapped, case-insensitively), a local path, or a
// bare name; a relative one is looked for in `workDir` (a Windows or local folder; ours when
// empty), and a bare name that is not there is looked up on PATH.
// - A sound Windows executable (a whole PE image) runs through Wine: `wine`, a path or a
//   name looked up on PATH (the deployment's [plataforma] wine; the settings table's default).
// - A whole ELF program, or a "#!" script whose interpreter is here, runs directly; its
//   owner gets the execute permission first when it lacks it (a downloaded or copied file
//   has none).
// - Anything else is refused (see ProgramFacts).
// Throws atualizar::Error naming the program and the reason in words: not found, empty,
// not a program, damaged or incomplete, "o interpretador ... não existe", Wine missing,
// permission not given.
QStringList CommandFor(const QString& program, const QStringList& arguments, const QString& workDir,
                       const QString& wine = defaultWine());

// The launcher of the real program: every start is detached (own session, standard streams
// on /dev/null) and outlives this process. Arguments are passed as given; only the program
// path goes through the drive C mapping.
class ProcessLauncher final : public ILauncher {
public:
    // `wine` starts Windows executables (see CommandFor).
    explicit ProcessLauncher(QString wine = defaultWine()) : m_wine(std::move(wine)) {}

    // ShellExecute "open": `file` without parameters, in `workDir` (ours when empty); a bare
    // name is looked for in `workDir` first. Throws atualizar::Error with the reason.
    void shellOpen(const QString& file, const QString& workDir) override;
    // WinExec: the command line is split by the Windows rules; the first token is the
    // program. Throws atualizar::Error with the reason.
    void winExec(const QString& commandLine) override;
    // True when the Wine program is here.
    bool startsWindowsPrograms() const override;

private:
    QString m_wine;
};

} // namespace atualizar::update
