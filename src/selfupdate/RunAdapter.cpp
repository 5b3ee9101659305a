/*
 * Finds a newer release of the program on the sources, fetches its installer during a run and has
 * it started when the program ends. offersOf ranks what the sources publish; fetchWithRun walks
 * the offers from the highest down, and fetchInstaller downloads one, checks it and records it
 * with noteReady. The EndingThatInstalls methods later call startReadyInstaller. In fetchWithRun a
 * failure is logged and the run goes on, unless the server's client was aborted. publishedRelease
 * only reports a release, using sources it opens itself.
 */
#include "selfupdate/RunAdapter.h"

#include "config/Deployment.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/SelfUpdate.h"
#include "selfupdate/SelfUpdate.h"
#include "update/DownloadChecks.h"
#include "update/DownloadTransfer.h"
#include "update/PendingDownload.h"
#include "update/ProgramFacts.h"
#include "update/VersionFile.h"
#include "update/VersionText.h"
#include "update/sources/FtpClient.h"
#include "update/sources/SourceSet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace atualizar::selfupdate {

namespace {

namespace minisign = update::minisign;
using update::Source;

void say(const QString& text) {
    diagnostics::write(QStringLiteral("programa"), text);
}

QString sourceName(const Source& source) {
    return source.label();
}

// `from` is borrowed, and fetchInstaller downloads through it, so the source must stay alive and
// open as long as the offer is in use.
struct Offer {
    Source* from = nullptr;
    ProgramRelease release;
};

// Every source's version file of the program, highest release first (the sources' order among
// equals). A source that has none, or one that does not parse, is left out with a log line.
std::vector<Offer> offersOf(const std::vector<Source*>& sources, const QString& folder) {
    std::vector<Offer> offers;
    const QString remote = QLatin1String(kReleaseFolder) + QLatin1String(kVersionFileName);
    int n = 0;
    for (Source* source : sources) {
        // The number gives each source a copy of its own, so one source's file is never read as
        // another's.
        const QString copy = QStringLiteral("%1/versaoprograma-%2.ini").arg(folder).arg(++n);
        try {
            source->fetchFile(remote, copy, update::kLargestSmallFile);
            QFile file(copy);
            if (!file.open(QIODevice::ReadOnly))
                throw IoError(QStringLiteral("não foi possível ler \"%1\"").arg(copy));
            offers.push_back(Offer{.from = source, .release = parseRelease(file.read(update::kLargestSmallFile))});
            say(QStringLiteral("%1 publica a versão %2 do programa")
                    .arg(sourceName(*source), offers.back().release.version));
        } catch (const Error& e) {
            // After an abort the Error is passed on, so the remaining sources are not asked.
            if (source->aborted())
                throw;
            say(QStringLiteral("%1 não publica versão do programa: %2").arg(sourceName(*source), e.text()));
        }
    }
    std::stable_sort(offers.begin(), offers.end(),
                     [](const Offer& a, const Offer& b) { return isNewer(b.release.version, a.release.version); });
    return offers;
}

// Downloads the installer `offer` names into kFolder and checks it whole, as a run checks an
// updater, the signature required; once it passes it takes its place there and pronto.ini
// names it. Throws Error with the first check that failed.
void fetchInstaller(const Offer& offer, update::RunEnvironment& env) {
    const ProgramRelease& r = offer.release;
    Source& from = *offer.from;
    if (!QDir().mkpath(platform::localPath(QLatin1String(kFolder))))
        throw IoError(QStringLiteral("não foi possível criar a pasta \"%1\"").arg(QLatin1String(kFolder)));
    const QString downloading = QStringLiteral("Baixando a versão %1 do programa...").arg(r.version);
    env.status.setText(downloading);
    env.gauge.setPosition(0);
    const update::RemoteFile onServer = from.describe(r.remoteInstaller());
    // A negative size means unknown, so the two are compared only when both are given. A mismatch
    // ends here, before the installer's download begins.
    if (r.size >= 0 && onServer.size >= 0 && onServer.size != r.size)
        throw Error(QStringLiteral("\"%1\" tem %2 bytes, e o arquivo de versão do programa anuncia %3")
                        .arg(r.remoteInstaller())
                        .arg(onServer.size)
                        .arg(r.size));
    // The server's size stands in when the version file has no tamanho; it may still be negative
    // when neither gives one.
    const update::RemoteFile expected{
        .size = r.size >= 0 ? r.size : onServer.size, .modified = onServer.modified, .validator = onServer.validator};
    env.tamanhoTotal.set(expected.size);
    update::PendingDownload pending(pathInFolder(r.file), true);
    // The note identifies the download by path, size, date, version and hash. What open() returns
    // is handed to transferWithRetries along with the expected file.
    const qint64 held = pending.open(update::ResumeNote{.remotePath = from.resumeKey(r.remoteInstaller()),
                                                        .size = expected.size,
                                                        .modified = expected.modified,
                                                        .versionKey = update::VersionKey(r.version),
                                                        .sha256 = r.sha256});
    // A published size is also the limit given to the transfer; without one, env.largestDownload
    // takes its place.
    const update::Transferred got =
        update::transferWithRetries(r.remoteInstaller(), expected, held, downloading, pending, from, env,
                                    r.size >= 0 ? r.size : env.largestDownload);
    update::DownloadFacts facts{.received = got.bytes, .retrievedSize = got.whole, .publishedSha256 = r.sha256};
    facts.actualSha256 = pending.writer().sha256();
    facts.program = update::inspectProgram(pending.path());
    facts.wineFound = facts.program.form == update::ProgramForm::WindowsImage && env.launcher.startsWindowsPrograms();
    // Always signed: an installer runs with the administrator's rights.
    update::SignatureFacts signature{
        .publishedKey = update::VersionKey(r.version), .fileName = r.file, .channel = minisign::Channel::Program};
    // A signature that cannot be fetched or read does not end the method here: its error becomes
    // the verdict's detail, and the checks below decide with the other facts. Only an abort is
    // passed on.
    try {
        QFile& file = pending.signatureFile();
        from.fetch(r.remoteSignature(), file, 0, QString(), update::kLargestSmallFile);
        // The signature is read back through its path, so bytes still in the QFile's buffer must
        // reach the file first.
        file.flush();
        signature.verdict = minisign::verifyFile(minisign::readSignatureFile(pending.signaturePath()),
                                                 env.signatureKeys, pending.path());
    } catch (const Error& e) {
        if (from.aborted())
            throw;
        signature.verdict.detail = e.text();
    }
    facts.signature = signature;
    // Every check is logged before the first failure is thrown, so the log shows all the results
    // and not just the one in the message.
    for (const update::DownloadCheck& check : update::downloadChecks())
        say(QStringLiteral("instalador %1: %2: %3")
                .arg(r.file, QString::fromUtf8(check.name),
                     check.failure(facts) ? QStringLiteral("falhou") : QStringLiteral("ok")));
    if (const std::optional<QString> failure = update::firstFailedCheck(facts))
        throw Error(*failure);
    // The callback lets pending messages through, so an abort asked for at this point is seen, and
    // answers false once the source or the server's client is aborted. noteReady follows the
    // commit because it must not name an installer that is not yet in place.
    pending.commit([&] {
        env.pump.processMessages();
        return !from.aborted() && !env.sources.serverClient().Aborted();
    });
    noteReady(r);
}

} // namespace

void fetchWithRun(update::RunEnvironment& env) {
    if (!platform::programUpdatesItself())
        return;
    // The installer's signature is required, and without a public key there is nothing to verify
    // it with, so no source is asked.
    if (env.signatureKeys.empty()) {
        say(QStringLiteral("sem [assinatura] chave_publica no arquivo da instalação: o programa não procura versão "
                           "nova de si mesmo"));
        return;
    }
    const QString status = env.status.text();
    try {
        QTemporaryDir copies;
        if (!copies.isValid())
            throw IoError(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(copies.errorString()));
        std::vector<Source*> answered;
        for (const update::SourceSet::Entry& entry : env.sources.entries()) {
            if (entry.published.versions)
                answered.push_back(entry.source);
        }
        const std::vector<Offer> offers = offersOf(answered, copies.path());
        const QString own = installedVersion();
        const std::optional<StartRecord> record = readRecord();
        // The first offer that succeeds ends the loop. With 1.3 on two sources and 1.2 on a third,
        // a refused 1.3 from the first is tried from the second, and then 1.2 if mayInstall
        // accepts it.
        for (const Offer& offer : offers) {
            if (!mayInstall(record, own, offer.release.version))
                continue;
            const std::optional<Ready> ready = readyInstaller();
            // Version and hash must both match: an installer published again under the same
            // version but with another hash is downloaded anew.
            if (ready && ready->release.version == offer.release.version &&
                ready->release.sha256 == offer.release.sha256) {
                say(QStringLiteral("versão %1 do programa já baixada e verificada em \"%2\"")
                        .arg(offer.release.version, pathInFolder(offer.release.file)));
                break;
            }
            try {
                fetchInstaller(offer, env);
                say(QStringLiteral("versão %1 do programa baixada de %2 e verificada em \"%3\": será instalada quando "
                                   "o programa terminar")
                        .arg(offer.release.version, sourceName(*offer.from), pathInFolder(offer.release.file)));
                break;
            } catch (const Error& e) {
                // This throw lands in the outer catch. If only the offer's source was aborted, the
                // search ends with a log line and the run goes on; if the server's client was, the
                // outer catch throws again and the caller sees it.
                if (offer.from->aborted() || env.sources.serverClient().Aborted())
                    throw;
                say(QStringLiteral("instalador da versão %1 do programa recusado (%2): %3")
                        .arg(offer.release.version, sourceName(*offer.from), e.text()));
            }
        }
    } catch (const Error& e) {
        if (env.sources.serverClient().Aborted())
            throw;
        say(QStringLiteral("versão nova do programa não procurada: ") + e.text());
    }
    // The run goes on after this, so the status text it had comes back and the gauge returns to 0.
    env.status.setText(status);
    env.gauge.setPosition(0);
}

// Unlike fetchWithRun it does not ask programUpdatesItself, so it also answers where the program
// cannot install its own releases. It neither downloads an installer nor compares with the
// installed version.
std::optional<ProgramRelease> publishedRelease() {
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    const update::RunProfile& profile = update::runProfile(update::RunId::Production);
    const std::unique_ptr<update::FtpClient> ftp =
        update::makeFtpClient(QString::fromLatin1(profile.client), deployment, nullptr);
    // The sources are built on *ftp, which is declared first and so destroyed after them.
    update::SourceSet sources = update::makeSourceSet(profile, deployment, *ftp);
    std::vector<Source*> opened;
    for (update::SourceSet::Entry& entry : sources.entries()) {
        // A source that does not open is logged and left out of `opened`, so one that is down does
        // not hide what the others publish.
        try {
            entry.source->open();
            opened.push_back(entry.source);
        } catch (const Error& e) {
            say(QStringLiteral("%1 não publica versão do programa: %2").arg(sourceName(*entry.source), e.text()));
        }
    }
    QTemporaryDir copies;
    std::vector<Offer> offers;
    // Without a temporary folder no version file can be fetched; `offers` stays empty and the
    // result is std::nullopt.
    if (copies.isValid())
        offers = offersOf(opened, copies.path());
    for (Source* source : opened)
        source->close();
    if (offers.empty())
        return std::nullopt;
    // The offers are sorted, so the front one is the highest. Only its release is returned, since
    // the source pointer would not outlive this function.
    return offers.front().release;
}

void EndingThatInstalls::immediate() {
    // Started before m_ending is called, because an ending that leaves the process would not
    // return here.
    startReadyInstaller(true);
    m_ending.immediate();
}

void EndingThatInstalls::ordinaryExit() {
    startReadyInstaller(true);
    m_ending.ordinaryExit();
}

// Starts nothing yet: it notes in m_byRun that the ending came this way, and afterLoop passes that
// on to startReadyInstaller.
void EndingThatInstalls::terminateApplication() {
    m_byRun = true;
    m_ending.terminateApplication();
}

// Must be called after any terminateApplication, whose mark in m_byRun it reads.
void EndingThatInstalls::afterLoop() {
    startReadyInstaller(m_byRun);
}

} // namespace atualizar::selfupdate
