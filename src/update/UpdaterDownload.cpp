#include "update/UpdaterDownload.h"

#include "core/Error.h"
#include "core/Log.h"
#include "core/Waiting.h"
#include "platform/DriveC.h"
#include "update/DownloadChecks.h"
#include "update/DownloadTransfer.h"
#include "update/Patch.h"
#include "update/Sha256.h"

#include <QFileInfo>

#include <array>
#include <future>
#include <span>

namespace atualizar::update {

namespace {

// Letters a-z turned into capitals, every other character unchanged.
QString upperAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return out;
}

FtpClient& ownClient(const UpdaterJob& job) {
    return job.env.sources.serverClient();
}

// True once the window is closing: the source's operation or the run's own client was aborted.
bool closing(const UpdaterJob& job) {
    return job.source.source->aborted() || ownClient(job).Aborted();
}

// Opens the download's file: the part an earlier run left of this very file of this very
// release, or a new one. Returns the bytes it already holds.
qint64 openPart(const QString& remoteUpdater, const RemoteFile& remote, const Comparison& comparison,
                PendingDownload& pending) {
    const qint64 held = pending.open(ResumeNote{.remotePath = remoteUpdater,
                                                .size = remote.size,
                                                .modified = remote.modified,
                                                .versionKey = comparison.publishedKey,
                                                .sha256 = comparison.publishedSha256.trimmed().toLower()});
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" tem %2 bytes, data %3; baixando para \"%4\"")
                                                     .arg(remoteUpdater)
                                                     .arg(remote.size)
                                                     .arg(remote.modified)
                                                     .arg(pending.path()));
    return held;
}

// What the bytes of the whole file say: their digest, whether they are a program this
// machine can start.
void inspect(PendingDownload& pending, DownloadFacts& facts, RunEnvironment& env) {
    facts.actualSha256 = pending.writer().sha256();
    facts.program = inspectProgram(pending.path());
    facts.wineFound = facts.program.form == ProgramForm::WindowsImage && env.launcher.startsWindowsPrograms();
}

// The publisher's signature of the updater just fetched ("<remote updater>.minisig"), checked
// against the configured keys, as a release of the run's channel. A signature the server does
// not hand over counts as missing.
SignatureFacts fetchSignature(const UpdaterJob& job, PendingDownload& pending) {
    SignatureFacts facts{.publishedKey = job.comparison.publishedKey,
                         .fileName = updaterFileName(job.paths),
                         .channel = job.profile.channel};
    std::optional<QByteArray> text;
    try {
        QFile& file = pending.signatureFile();
        job.source.source->fetch(job.paths.remoteUpdater + QLatin1String(minisign::kFileSuffix), file, 0, QString(),
                                 kLargestSmallFile);
        file.flush();
        text = minisign::readSignatureFile(pending.signaturePath());
    } catch (const Error& e) {
        facts.verdict.detail = e.text();
        return facts;
    }
    facts.verdict = minisign::verifyFile(text, job.env.signatureKeys, pending.path());
    return facts;
}

// The most bytes the updater may have when the source tells no size of it: the size its
// version file publishes, else the deployment's tamanho_maximo.
qint64 largestUpdater(const UpdaterJob& job) {
    const qint64 published = job.source.published.versions->publishedSize;
    return published >= 0 ? published : job.env.largestDownload;
}

// Fetches the zstd frame `published` offers (`remoteFrame` on the source, into a new file for
// `localFrame`) like the updater: its size is the gauge's 100 %, resumed, tried again; checks
// it against its published size and SHA-256 and applies it to `basePath` (empty: a compressed
// whole, a patch from nothing) into `pending`'s file (new, empty), never past the published
// size of the updater or, without one, the largest taken. Returns the bytes made.
// Throws Error at the first step that fails.
qint64 fetchAndApply(const UpdaterJob& job, const QString& remoteFrame, const QString& localFrame,
                     const PatchOffer& published, const QString& statusText, const QString& basePath,
                     const RemoteFile& remote, PendingDownload& pending) {
    RunEnvironment& env = job.env;
    Source& from = *job.source.source;
    env.status.setText(statusText);
    env.tamanhoTotal.set(published.size);
    env.gauge.setPosition(0);
    PendingDownload frame(localFrame, true);
    const RemoteFile onServer = from.describe(remoteFrame);
    if (onServer.size >= 0 && onServer.size != published.size)
        throw Error(QStringLiteral("\"%1\" tem %2 bytes, e o arquivo de versão anuncia %3")
                        .arg(remoteFrame)
                        .arg(onServer.size)
                        .arg(published.size));
    const RemoteFile expected{.size = published.size, .modified = onServer.modified, .validator = onServer.validator};
    const qint64 held = frame.open(ResumeNote{.remotePath = from.resumeKey(remoteFrame),
                                              .size = expected.size,
                                              .modified = expected.modified,
                                              .versionKey = job.comparison.publishedKey,
                                              .sha256 = published.sha256});
    const Transferred got =
        transferWithRetries(remoteFrame, expected, held, statusText, frame, from, env, published.size);
    if (got.bytes != published.size || frame.writer().sha256() != published.sha256)
        throw Error(QStringLiteral("\"%1\" não tem o tamanho e o SHA-256 publicados").arg(remoteFrame));
    const qint64 made = applyPatch(basePath, frame.path(), pending.writer(), remote.size, largestUpdater(job), [&] {
        env.pump.processMessages();
        return !closing(job);
    });
    pending.writer().complete();
    return made;
}

// The ways the updater is made, in the order they are tried.
enum class MadeFrom { Patch, Compressed, Transfer };

// The new updater made from the one in place and the patch the source offers for it, written
// into `pending`'s file (new, empty), through fetchAndApply.
Transferred patched(const UpdaterJob& job, const RemoteFile& remote, PendingDownload& pending, PatchBase& base) {
    const std::map<QString, PatchOffer>& offers = job.source.published.versions->patches;
    const QString key = patchBaseKey(base.sha256(job.env.pump));
    const auto offer = offers.find(key);
    if (offer == offers.end())
        throw Error(QStringLiteral("nenhuma é do atualizador atual (%1)").arg(key));
    const PatchOffer& published = offer->second;
    const QString remotePatch = patchPath(job.paths.remoteUpdater, key);
    const qint64 made = fetchAndApply(job, remotePatch, patchPath(job.paths.localUpdater, key), published,
                                      QStringLiteral("Baixando atualização parcial..."), base.path(), remote, pending);
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("atualização parcial \"%1\" (%2 bytes) aplicada: %3 "
                                                                "bytes")
                                                     .arg(remotePatch)
                                                     .arg(published.size)
                                                     .arg(made));
    return Transferred{.bytes = made, .whole = remote.size};
}

// The new updater from the compressed whole the source offers ("<updater>.zst", comprimido= in
// its version file), written into `pending`'s file (new, empty), through fetchAndApply with no
// base.
Transferred decompressed(const UpdaterJob& job, const RemoteFile& remote, PendingDownload& pending, PatchBase&) {
    const PatchOffer& offer = *job.source.published.versions->compressed;
    const QString remoteFile = compressedPath(job.paths.remoteUpdater);
    const qint64 made =
        fetchAndApply(job, remoteFile, compressedPath(job.paths.localUpdater), offer,
                      QStringLiteral("Baixando o atualizador comprimido..."), QString(), remote, pending);
    diagnostics::write(QStringLiteral("baixar"),
                       QStringLiteral("atualizador comprimido \"%1\" (%2 bytes) descomprimido: %3 bytes")
                           .arg(remoteFile)
                           .arg(offer.size)
                           .arg(made));
    return Transferred{.bytes = made, .whole = remote.size};
}

// A way of making the updater from less than its whole transfer: whether the source offers it,
// how it is made, and the log line of a way not taken ("%1": why).
struct Attempt {
    MadeFrom made;
    bool (*offered)(const VersionComparison& published);
    Transferred (*make)(const UpdaterJob& job, const RemoteFile& remote, PendingDownload& pending, PatchBase& base);
    const char* notUsed;
};

constexpr std::array kAttempts{
    Attempt{.made = MadeFrom::Patch,
            .offered = [](const VersionComparison& v) { return !v.patches.empty(); },
            .make = patched,
            .notUsed = "atualização parcial não usada: %1; baixando o atualizador completo"},
    Attempt{.made = MadeFrom::Compressed,
            .offered = [](const VersionComparison& v) { return v.compressed.has_value(); },
            .make = decompressed,
            .notUsed = "atualizador comprimido não usado: %1; baixando o atualizador como está"},
};

struct Downloaded {
    DownloadFacts facts;
    bool continued = false; // some bytes are of an earlier attempt or an earlier run
    MadeFrom made = MadeFrom::Transfer;
};

// Fetches the updater into a new file (`pending`, made here) and gathers what the checks look
// at: what the source finds of it (into ListBox1, whose first line sizes the gauge as the server
// spelled it), the part, the transfer, the inspection and the signature. Whether the file is
// whole is judged by the size of the path retrieved, whose time also tells a part left by an
// earlier run apart. Each of `attempts` the source offers is tried first when no part is held,
// in order; a way that fails leaves one log line and a new file for the next; the whole updater
// is fetched as it is when none made it. Only a close of the window is raised from a way.
Downloaded download(const UpdaterJob& job, std::optional<PendingDownload>& pending, PatchBase& base,
                    std::span<const Attempt> attempts) {
    RunEnvironment& env = job.env;
    const RunPaths& paths = job.paths;
    Source& from = *job.source.source;
    const QString downloading =
        QStringLiteral("Baixando...") + upperAscii(env.systemNames.folderName) + job.source.downloadLabel;
    env.status.setText(downloading);
    const FoundFile found = from.find(paths.remoteUpdater);
    env.listBox = found.names;
    if (env.listBox.isEmpty())
        throw Error(QStringLiteral("O servidor não encontrou o atualizador \"%1\".").arg(paths.remoteUpdater));
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("listado \"%1\"").arg(env.listBox.first()));
    env.tamanhoTotal.set(found.listedSize);
    const RemoteFile& remote = found.file;
    // The digest is taken even where the version file publishes none: the updater in place is
    // checked against it once more just before it starts.
    const bool wantDigest = true;
    pending.emplace(paths.localUpdater, wantDigest);
    qint64 held = openPart(from.resumeKey(paths.remoteUpdater), remote, job.comparison, *pending);
    std::optional<Transferred> transferred;
    MadeFrom made = MadeFrom::Transfer;
    // A part of the whole updater left by an earlier run goes on as it is.
    for (const Attempt& attempt : held == 0 ? attempts : std::span<const Attempt>{}) {
        if (!attempt.offered(*job.source.published.versions))
            continue;
        try {
            transferred = attempt.make(job, remote, *pending, base);
            made = attempt.made;
            break;
        } catch (const Error& e) {
            if (closing(job))
                throw;
            diagnostics::write(QStringLiteral("baixar"), QString::fromUtf8(attempt.notUsed).arg(e.text()));
        }
        // What a failed way wrote goes; the next one writes into a new file.
        pending.reset();
        pending.emplace(paths.localUpdater, wantDigest);
        held = openPart(from.resumeKey(paths.remoteUpdater), remote, job.comparison, *pending);
        env.status.setText(downloading);
        env.tamanhoTotal.set(found.listedSize);
        env.gauge.setPosition(0);
    }
    if (!transferred && remote.size >= 0 && held == remote.size)
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" já está baixado inteiro (%2 bytes): nada a "
                                                                    "transferir, verificado de novo")
                                                         .arg(pending->path())
                                                         .arg(held));
    if (!transferred)
        transferred = transferWithRetries(paths.remoteUpdater, remote, held, downloading, *pending, from, env,
                                          largestUpdater(job));
    DownloadFacts facts{.received = transferred->bytes,
                        .retrievedSize = transferred->whole,
                        .publishedSha256 = job.comparison.publishedSha256};
    inspect(*pending, facts, env);
    if (!env.signatureKeys.empty())
        facts.signature = fetchSignature(job, *pending);
    // A part held from the start (an earlier run's, or one a scheduled download left whole) is
    // continued too: when it fails a check, it is fetched once more from byte zero.
    return Downloaded{.facts = std::move(facts), .continued = transferred->continued || held > 0, .made = made};
}

void verify(const DownloadFacts& facts) {
    for (const DownloadCheck& check : downloadChecks()) {
        const std::optional<QString> failure = check.failure(facts);
        diagnostics::write(QStringLiteral("verificar"),
                           QString::fromUtf8(check.name) +
                               (failure ? QStringLiteral(": falhou") : QStringLiteral(": ok")));
    }
    if (std::optional<QString> failure = firstFailedCheck(facts))
        throw Error(*failure);
}

// Why a download that went on or was made is fetched again: "%1" is the first failed check.
QString madeFailure(MadeFrom made) {
    switch (made) {
    case MadeFrom::Patch:
        return QStringLiteral("o atualizador feito da atualização parcial não passou nas verificações (%1)");
    case MadeFrom::Compressed:
        return QStringLiteral("o atualizador feito do atualizador comprimido não passou nas verificações (%1)");
    case MadeFrom::Transfer:
        break;
    }
    return QStringLiteral("o arquivo continuado não passou nas verificações (%1)");
}

} // namespace

PatchBase::PatchBase(const QString& localUpdater) : m_path(platform::localPath(localUpdater)) {}

const QString& PatchBase::sha256(IMessagePump& pump) {
    if (!m_sha256) {
        if (!QFileInfo(m_path).isFile())
            throw Error(QStringLiteral("não há atualizador no lugar"));
        std::future<QString> digest = std::async(std::launch::async, [path = m_path] { return sha256OfFile(path); });
        m_sha256 = waitPumping(digest, &pump);
    }
    return *m_sha256;
}

QString downloadChecked(const UpdaterJob& job, std::optional<PendingDownload>& pending, PatchBase& base) {
    const auto fromZero = [&](const QString& why) {
        diagnostics::write(QStringLiteral("verificar"), why + QStringLiteral("; baixando de novo desde o início"));
        pending.reset(); // its part and note go with it
        return download(job, pending, base, {});
    };
    std::optional<Downloaded> got;
    try {
        got = download(job, pending, base, kAttempts);
    } catch (const TransferError& e) {
        // A server that will not go on from the bytes held sends the file again from byte zero.
        if (e.kind() != TransferError::Kind::ResumeRefused)
            throw;
        got = fromZero(QStringLiteral("o servidor não continuou o arquivo (%1)").arg(e.text()));
    }
    if (got->continued || got->made != MadeFrom::Transfer) {
        if (const std::optional<QString> failure = firstFailedCheck(got->facts))
            got = fromZero(madeFailure(got->made).arg(*failure));
    }
    verify(got->facts);
    return got->facts.actualSha256;
}

} // namespace atualizar::update
