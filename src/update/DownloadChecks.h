#pragma once

// What a finished download must show before it may replace the site's updater: a table of
// checks over the facts gathered while it arrived. A new check is one row of the table and,
// when it needs a new fact, one field here filled by the download step.

#include "update/Minisign.h"
#include "update/ProgramFacts.h"

#include <QString>

#include <optional>
#include <span>

namespace atualizar::update {

enum class RunId;

// The release channel a run accepts: its profile's (RunProfile::channel).
minisign::Channel acceptedChannel(RunId run);

// The publisher's signature of a download, when keys are configured.
struct SignatureFacts {
    minisign::Verdict verdict; // the signature file against the temporary file and the keys
    QString publishedKey;      // the version key the version file publishes
    QString fileName;          // the updater's own file name ("Tessavin_Atualizador_ERP.exe")
    minisign::Channel channel = minisign::Channel::Production; // acceptedChannel of the run
};

// The facts of one download, as the download step learnt them.
struct DownloadFacts {
    qint64 received = 0;                     // bytes written to the temporary file
    qint64 retrievedSize = -1;               // SIZE of the very path retrieved; -1 when the server gave none
    QString publishedSha256;                 // [sistema] sha256 of the version file; empty when not published
    QString actualSha256;                    // lower-case hex digest of the temporary file; empty when not computed
    ProgramFacts program;                    // what the temporary file's bytes say about starting it
    bool wineFound = false;                  // Windows programs can be started here (looked at for one only)
    std::optional<SignatureFacts> signature; // std::nullopt when no key is configured
};

struct DownloadCheck {
    const char* name; // what it checks, as the log's "verificar" lines say it (Portuguese, UTF-8)
    // The user's message when the download fails the check; std::nullopt when it passes.
    std::optional<QString> (*failure)(const DownloadFacts& facts);
};

// Every check, in the order they are applied.
std::span<const DownloadCheck> downloadChecks();

// The message of the first check the download fails; std::nullopt when it passes them all.
// Pure: reads the facts only.
std::optional<QString> firstFailedCheck(const DownloadFacts& facts);

} // namespace atualizar::update
