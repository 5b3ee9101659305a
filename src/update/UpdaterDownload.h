#pragma once

// The updater from one source of a run: the ways it may be made (a patch to the updater in
// place, the compressed whole, the whole as it is), tried in order, and the checks that decide.

#include "update/PendingDownload.h"
#include "update/UpdateRun.h"
#include "update/sources/SourceSet.h"

#include <QString>

#include <optional>

namespace atualizar::update {

// The installed version against the release a run takes.
struct Comparison {
    QString publishedKey;
    QString publishedSha256; // empty when the version file publishes none
    bool newer = false;      // newer than the installed version
    bool download = false;   // a newer version, or the question answered Yes
};

// The updater in place as the base of a patch: its SHA-256, read once in a run and only when
// a source offers patches (on a thread, while the window handles its messages).
class PatchBase final {
public:
    explicit PatchBase(const QString& localUpdater);
    const QString& path() const { return m_path; }
    // Throws Error when there is no updater in place or it cannot be read.
    const QString& sha256(IMessagePump& pump);

private:
    QString m_path;
    std::optional<QString> m_sha256;
};

// One download of the updater: the run, its files, the release as `source` published it.
struct UpdaterJob {
    const RunProfile& profile;
    const RunPaths& paths;
    Comparison comparison;
    const SourceSet::Entry& source;
    RunEnvironment& env;
};

// Downloads the updater of `job` into `pending` (made here) and checks it: first the ways the
// source offers that make it from less (a patch to `base`, the compressed whole), then the whole
// as it is. A download that went on from bytes of an earlier attempt or run, or that a patch or
// compressed whole made, and fails a check is fetched once more whole from byte zero before the
// run gives up: a part damaged on the disk, joined to bytes of another file, or a patch that does
// not give the published updater must not end a run that a whole transfer would complete. Returns
// the SHA-256 of what passed the checks; raises the first error that is not worth another way.
QString downloadChecked(const UpdaterJob& job, std::optional<PendingDownload>& pending, PatchBase& base);

} // namespace atualizar::update
