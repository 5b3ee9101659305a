#pragma once

// The update runs: one algorithm over a profile per server.

#include "config/Settings.h"
#include "config/SystemNames.h"
#include "core/Ports.h"
#include "update/Ftp.h"
#include "update/FtpProgress.h"
#include "update/Gauge.h"
#include "update/Minisign.h"
#include "update/Patch.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace atualizar::update {

// The six update runs are one algorithm over a profile each. A profile holds what differs
// between servers: client, labels, the rule that picks the files, rollback folder, version
// record form, launch form and ending.

enum class RunId { Production, TestServer, LW, CB, Servidor2, Servidor1 };

// What a source may send of a file read whole into memory: a version file is a few hundred
// bytes, a signature a few lines.
inline constexpr qint64 kLargestSmallFile = 64 * 1024;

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

// The installed major version as the window reads it at show time: the file version of
// the installed ERP executable; 0 when it has none.
int readInstalledMajor();

// The installed version against the one a server publishes.
struct VersionComparison {
    QString installedText;                 // file version of the installed executable; empty when it has none
    QString publishedText;                 // [sistema] versao of the version file
    QString publishedSha256;               // [sistema] sha256; empty when the version file publishes none
    qint64 publishedSize = -1;             // [sistema] tamanho; −1 when the version file publishes none
    std::map<QString, PatchOffer> patches; // [sistema] delta.<base key>: patches to this release
    std::optional<PatchOffer> compressed;  // [sistema] comprimido: the compressed whole updater
    int rollout = 100; // [sistema] liberacao: the share of sites a scheduled download serves, 0..100
    QString installedKey() const;
    QString publishedKey() const;
    bool newerPublished() const; // the installed key sorts before the published one
};

// Reads the installed version of `paths` and fetches the server's version file with
// `client` (connected) into `localCopy`, a path on this machine. Throws atualizar::Error
// when the version file cannot be fetched or its copy cannot be written.
VersionComparison fetchVersions(const RunPaths& paths, IFtpClient& client, const QString& localCopy);

// What one source of a run published: its version file, or why it could not be read.
struct SourceVersion {
    QString source; // a mirror's host, or the FTP client's name
    std::optional<VersionComparison> versions;
    QString failure; // when versions is empty
};

// A further look at one source whose version file was read (`atualizar-cli verificar
// --completo`): `from` is that source's client, still connected, `paths` the run's files.
using SourceCheck = std::function<void(const SourceVersion& published, IFtpClient& from, const RunPaths& paths)>;

// What `atualizar-cli verificar` asks of a run's sources: the run's files as the run would
// choose them (system names, installed major version), its mirrors and its FTP client as the
// deployment file sets them up, and each one's version file fetched into a temporary file,
// all at once. With `alsoCheck`, it is then called for each source whose version file was
// read, one after the other, in their order, before they are disconnected. Nothing else is
// fetched, written, recorded or started. One entry per source, mirrors first. Throws
// atualizar::Error only for what no source changes (the files), and what `alsoCheck` raises.
std::vector<SourceVersion> checkPublished(const RunProfile& profile, const SourceCheck& alsoCheck = nullptr);
// The entry with the highest published version; nullptr when none answered.
const SourceVersion* highestPublished(const std::vector<SourceVersion>& sources);

// What a run needs of the program around it.
struct RunEnvironment {
    IStatusLabel& status;
    Gauge& gauge;
    IMessagePump& pump;
    IDialogs& dialogs;
    QStringList& listBox;       // the lines of ListBox1
    IFtpClient& client;         // the run's own client
    IFtpClient* secondClient;   // the production run's second connection
    IVersionRecorder* recorder; // update database
    ILauncher& launcher;
    IProgramEnd& programEnd;
    TamanhoTotal& tamanhoTotal;       // program-wide size of the updater being downloaded
    config::SystemNames& systemNames; // program-wide, re-read by every run
    int installedMajor;               // the Tag of btnServ1
    // [assinatura] chave_publica: with a key, only an updater signed by one of them (and
    // signed as this release of this file) is accepted; empty, no signature is asked for.
    std::span<const minisign::PublicKey> signatureKeys;
    // The run's HTTPS mirrors ([espelhos]), in their order; the run's own client comes after
    // them. Empty: the run speaks to its FTP server alone, as it always did.
    std::span<IFtpClient* const> mirrors = {};
    // The most bytes an updater, or what a patch makes, may have when its source tells no
    // size ([atualizacao] tamanho_maximo): past it that source fails and the next is tried.
    qint64 largestDownload = qint64{config::intDefault(config::deployment::AtualizacaoTamanhoMaximo)} * 1024 * 1024;
};

enum class RunOutcome {
    Declined,      // the opening confirmation was answered No
    NotDownloaded, // installed version current and the question not answered Yes
    Launched,      // updater recorded, started, and the ending asked for
};

// Runs one update. An error is raised after the closing steps have run (disconnect, "...",
// gauge maximum 0); the updater that was in place stays whole unless a new one arrived
// complete, and nothing is recorded or launched after an error.
RunOutcome runUpdate(const RunProfile& profile, RunEnvironment& env);

// Where a site's rollout identifier lives: beside the log.
inline constexpr const char* kSiteIdFile = "c:\\qvtSistemas\\Atualizar_TESSAVIN.id";

// This site's random identifier (32 hex digits), made once and kept in kSiteIdFile, a file of
// its own made as the log is (a link or another name at its place is replaced, never followed).
// Throws IoError when it can be neither read nor made.
QString siteIdentifier();

// The site's bucket for a release, 0..99: the same for the same identifier and version key, and
// drawn afresh for each release, so that no site is always among the first. Pure.
int rolloutBucket(const QString& siteId, const QString& versionKey);

// Whether a release that `rollout` percent of the sites get (0..100) reaches bucket `bucket`.
inline bool insideRollout(int bucket, int rollout) {
    return bucket < rollout;
}

// What a scheduled download found and did.
struct AheadResult {
    enum class Kind {
        NothingNewer, // the installed version is current
        HeldBack,     // a newer release whose rollout does not reach this site yet
        Downloaded,   // a newer release downloaded whole, every check passed, kept for the button
    };
    Kind kind = Kind::NothingNewer;
    QString installedText;
    QString publishedText;
    int rollout = 100;
    int bucket = 0;
    QString path;    // the checked file beside the updater, on this machine (Downloaded)
    qint64 size = 0; // its bytes
    QString sha256;  // its SHA-256
};

// The run's own first steps with its last ones left out, for work started by a schedule: the
// lock, the version files of every source and the choice of release, then (when the release
// is newer and its rollout reaches `siteId`'s bucket) the download exactly as the run makes it
// (patch or whole, resumed, the next source on failure) and every whole-file check. The
// checked file and its note are left beside the updater, where the next run finds them as a
// part already whole (it then transfers nothing and checks the file once more). Nothing is
// asked, no copy of the updater is kept, the version file's local copy, the updater, the
// record are not touched, nothing is started. Throws atualizar::Error as a run does (a lock
// held by another copy of the program included); a download that broke leaves its part for the
// next attempt, one that failed a check leaves nothing.
AheadResult downloadAhead(const RunProfile& profile, RunEnvironment& env, const QString& siteId);

} // namespace atualizar::update
