#pragma once

// The update runs: one algorithm over a profile per server.

#include "config/Settings.h"
#include "config/SystemNames.h"
#include "core/Ports.h"
#include "update/Gauge.h"
#include "update/Minisign.h"
#include "update/RunProfile.h"
#include "update/TransferProgress.h"
#include "update/VersionFile.h"
#include "update/sources/SourceSet.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace atualizar::update {

// What a run needs of the program around it.
struct RunEnvironment {
    IStatusLabel& status;
    Gauge& gauge;
    IMessagePump& pump;
    IDialogs& dialogs;
    QStringList& listBox; // the lines of ListBox1
    // The run's sources: its HTTPS mirrors ([espelhos]) in their order, then its FTP server over
    // the run's own client. Without mirrors the run speaks to its FTP server alone, as it always did.
    SourceSet& sources;
    FtpClient* secondClient = nullptr;    // the production run's second connection
    IVersionRecorder* recorder = nullptr; // update database
    ILauncher& launcher;
    IProgramEnd& programEnd;
    TamanhoTotal& tamanhoTotal;       // program-wide size of the updater being downloaded
    config::SystemNames& systemNames; // program-wide, re-read by every run
    int installedMajor = 0;           // the Tag of btnServ1
    // [assinatura] chave_publica: with a key, only an updater signed by one of them (and
    // signed as this release of this file) is accepted; empty, no signature is asked for.
    std::span<const minisign::PublicKey> signatureKeys = {};
    // The most bytes an updater, or what a patch makes, may have when its source tells no
    // size ([atualizacao] tamanho_maximo): past it that source fails and the next is tried.
    qint64 largestDownload = qint64{config::intDefault(config::deployment::AtualizacaoTamanhoMaximo)} * 1024 * 1024;
    // The program's own release, looked for where the run already talks to its sources: called
    // once they answered (`sources`, those whose version file was read still open). Empty:
    // nothing else is looked for.
    std::function<void(RunEnvironment& env)> programRelease = {};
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
