#pragma once

// The profiles of the six update runs and the files each one reads, downloads and starts.

#include "update/Minisign.h"

#include <QString>

#include <optional>
#include <span>

namespace atualizar::update {

// The six update runs are one algorithm over a profile each. A profile holds what differs
// between servers: client, labels, the rule that picks the files, rollback folder, version
// record form, launch form and ending.

enum class RunId { Production, TestServer, LW, CB, Servidor2, Servidor1 };

// When a set of files applies.
enum class PathRule {
    MajorAbove14,    // installed major version 15 or more
    MajorUpTo14,     // any other major version
    NameContainsErp, // system folder name contains "erp"
    NameWithoutErp,  // system folder name does not contain "erp"
    NameIsCommerce,  // system folder name is exactly "commerce_erp"
    NameIsTessavin,  // system folder name is exactly "tessavin_erp"
};

// Files of one run and variant. "{name}" stands for the system folder name.
struct PathSet {
    PathRule rule;
    const char* installedExe;  // whose file version is the installed version
    const char* remoteVersion; // version file on the server, as the server is asked for it
    const char* localVersion;  // its local copy
    const char* remoteUpdater; // updater on the server
    const char* localUpdater;  // where the updater is downloaded and launched from
};

enum class RecordForm { None, WithCode, WithoutCode };
enum class LaunchForm {
    FullPath,        // the local updater's full path, no working folder
    FileNameInUtils, // its bare file name, working folder "c:\qvtutils"
};
enum class Ending { Immediate, OrdinaryExit, TerminateApplication };

struct RunProfile {
    RunId id;
    const char* name;                     // as a technician names the run: "producao", "cb", ...
    const char* client;                   // FTP client component
    const char* secondClient = nullptr;   // opened beside it and left open
    const char* serverTag = "";           // "( MW )" in the status texts, or nothing
    const char* downloadLabel;            // " - Host: MW " after the folder name while downloading
    const char* openingConfirm = nullptr; // asked first; without it the window repaints first
    const char* rollbackFolder;
    bool rollbackByMajor; // rollback variant chosen by the installed major version
    RecordForm record;
    LaunchForm launch = LaunchForm::FullPath;
    Ending ending = Ending::Immediate;
    // The release channel whose signatures it accepts: the test server's run takes builds for
    // the test server ("canal=testes"), every other run builds for the sites ("canal=producao").
    minisign::Channel channel = minisign::Channel::Production;
    std::span<const PathSet> paths; // first matching rule wins
};

const RunProfile& runProfile(RunId id);
// The run a technician names ("producao", "testes", "lw", "cb", "servidor1", "servidor2");
// nullptr for any other text.
const RunProfile* runProfileNamed(const QString& name);

// The concrete files of a run: "{name}" filled in. std::nullopt when no set applies
// (the CB run with a folder name it does not serve).
struct RunPaths {
    QString installedExe, remoteVersion, localVersion, remoteUpdater, localUpdater;
};
std::optional<RunPaths> resolvePaths(const RunProfile& profile, int installedMajor, const QString& folderName);
// resolvePaths, or the error a run shows when the server does not serve that folder name.
RunPaths requirePaths(const RunProfile& profile, int installedMajor, const QString& folderName);

// The bare file name of the run's local updater: "c:\qvtutils\Tessavin_Atualizador.exe" gives
// "Tessavin_Atualizador.exe".
QString updaterFileName(const RunPaths& paths);

// The installed major version as the window reads it at show time: the file version of
// the installed ERP executable; 0 when it has none.
int readInstalledMajor();

} // namespace atualizar::update
