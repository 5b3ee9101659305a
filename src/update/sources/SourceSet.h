#pragma once

// The sources of one run: their version files gathered at once, the choice of release, and the
// order in which they are asked for it.

#include "config/Deployment.h"
#include "core/Ports.h"
#include "update/RunProfile.h"
#include "update/VersionFile.h"
#include "update/sources/FtpSource.h"
#include "update/sources/HttpSource.h"
#include "update/sources/Source.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace atualizar::update {

// What one source of a run published: its version file, or why it could not be read.
struct SourceVersion {
    QString source; // the source's label: a mirror's host, or the FTP client's name
    std::optional<VersionComparison> versions;
    QString failure; // when versions is empty
};

// The entry with the highest published version (the first in order among equals); nullptr when
// none answered.
const SourceVersion* highestPublished(const std::vector<SourceVersion>& sources);

// A run's sources in the order they are asked: its mirrors ([espelhos]) in their order, then its
// FTP server. Without mirrors, the run speaks to its FTP server alone, as it always did.
class SourceSet final {
public:
    struct Entry {
        Source* source = nullptr;
        QString downloadLabel; // after the folder name while downloading
        QString versionCopy;   // where its version file was fetched to
        SourceVersion published;
    };

    // `mirrors` (not owned) in their order, then the server over `server` (not owned), whose
    // download label is `serverLabel`.
    SourceSet(const std::vector<Source*>& mirrors, FtpClient& server, const QString& serverLabel);
    SourceSet(SourceSet&&) = default;
    SourceSet& operator=(SourceSet&&) = default;

    // Takes `mirrors` into the set, which then owns them.
    void own(std::vector<std::unique_ptr<HttpSource>> mirrors);

    bool hasMirrors() const;
    std::vector<Entry>& entries() { return m_entries; }
    const std::vector<Entry>& entries() const { return m_entries; }
    Entry& server();
    FtpClient& serverClient() { return m_server->client(); }

    // Fetches every source's version file at once: each mirror on a thread of its own (its copy
    // in `folder`), the FTP server here through `serverStep`, which connects and fetches (the
    // window handles its messages through `pump` meanwhile, here and while the mirrors finish).
    // Once the server has answered, a mirror that has not within its late-answer time after that
    // is stopped and fails: a mirror that trickles its version file never holds the run back. A
    // source that fails is left with its reason; the server's failure is raised as it stands when
    // it is the only source, or when the program is closing.
    void gather(const RunPaths& paths, const QString& folder, const std::function<VersionComparison()>& serverStep,
                IMessagePump* pump);
    // What each source published, in their order.
    std::vector<SourceVersion> published() const;
    // The entry with the highest published version; nullptr when none answered.
    Entry* highest();
    // The sources worth asking for the release `publishedKey`, in the order they are asked: those
    // of that version first, then, when it is `newer` than the installed one, those of each lower
    // version still newer than the installed one, highest first; among equals in the set's order.
    std::vector<Entry*> deliveryOrder(const QString& publishedKey, bool newer);
    // One message for a run that no source could serve: `opening`, then each source and its reason.
    QString noSourceText(const QString& opening) const;
    // Closes every mirror, whatever it raises (the server is the run's to close).
    void closeMirrors();
    // abort() of every source.
    void abortAll();

private:
    std::vector<std::unique_ptr<HttpSource>> m_owned;
    std::unique_ptr<FtpSource> m_server;
    std::vector<Entry> m_entries;
};

// The sources of `profile` as the deployment file sets them up: its mirrors with `mirrorEvents`
// (the run's own client's handlers, or null) and `pump`, then its FTP server over `server`.
SourceSet makeSourceSet(const RunProfile& profile, const config::DeploymentSettings& deployment, FtpClient& server,
                        TransferEvents* mirrorEvents = nullptr, IMessagePump* pump = nullptr);
// The same from the mirrors' settings themselves (a benchmark's, with no deployment file).
SourceSet makeSourceSet(const RunProfile& profile, const config::MirrorSettings& mirrors, FtpClient& server,
                        TransferEvents* mirrorEvents = nullptr, IMessagePump* pump = nullptr);

// A further look at one source whose version file was read (`atualizar-cli verificar
// --completo`): `from` is that source, still open, `paths` the run's files.
using SourceCheck = std::function<void(const SourceVersion& published, Source& from, const RunPaths& paths)>;

// What `atualizar-cli verificar` asks of a run's sources: the run's files as the run would
// choose them (system names, installed major version), its mirrors and its FTP client as the
// deployment file sets them up, and each one's version file fetched into a temporary file,
// all at once. With `alsoCheck`, it is then called for each source whose version file was
// read, one after the other, in their order, before they are disconnected. Nothing else is
// fetched, written, recorded or started. One entry per source, mirrors first. Throws
// atualizar::Error only for what no source changes (the files), and what `alsoCheck` raises.
std::vector<SourceVersion> checkPublished(const RunProfile& profile, const SourceCheck& alsoCheck = nullptr);

} // namespace atualizar::update
