#include "update/sources/SourceSet.h"

#include "config/SystemNames.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Waiting.h"
#include "update/VersionText.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>

namespace atualizar::update {

const SourceVersion* highestPublished(const std::vector<SourceVersion>& sources) {
    const SourceVersion* best = nullptr;
    for (const SourceVersion& source : sources) {
        if (source.versions && (!best || KeyIsOlder(best->versions->publishedKey(), source.versions->publishedKey())))
            best = &source;
    }
    return best;
}

SourceSet::SourceSet(const std::vector<Source*>& mirrors, FtpClient& server, const QString& serverLabel)
    : m_server(std::make_unique<FtpSource>(server)) {
    for (Source* mirror : mirrors)
        m_entries.push_back(Entry{.source = mirror,
                                  .downloadLabel = QStringLiteral(" - Host: %1 ").arg(mirror->label()),
                                  .published = SourceVersion{.source = mirror->label()}});
    m_entries.push_back(Entry{.source = m_server.get(),
                              .downloadLabel = serverLabel,
                              .published = SourceVersion{.source = m_server->label()}});
}

bool SourceSet::hasMirrors() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& e) { return e.source->kind() == Source::Kind::Mirror; });
}

SourceSet::Entry& SourceSet::server() {
    for (Entry& entry : m_entries) {
        if (entry.source->kind() == Source::Kind::Server)
            return entry;
    }
    throw Error(QStringLiteral("Nenhum servidor FTP entre as fontes desta atualização."));
}

void SourceSet::own(std::vector<std::unique_ptr<HttpSource>> mirrors) {
    for (auto& mirror : mirrors)
        m_owned.push_back(std::move(mirror));
}

void SourceSet::gather(const RunPaths& paths, const QString& folder,
                       const std::function<VersionComparison()>& serverStep, IMessagePump* pump) {
    std::vector<std::pair<Entry*, std::future<void>>> mirrors;
    int number = 0;
    for (Entry& entry : m_entries) {
        if (entry.source->kind() != Source::Kind::Mirror)
            continue;
        entry.versionCopy = QStringLiteral("%1/versao-%2.ini").arg(folder).arg(++number);
        mirrors.emplace_back(&entry, std::async(std::launch::async, [&paths, &entry] {
            try {
                entry.source->open();
                entry.published.versions = fetchVersions(paths, *entry.source, entry.versionCopy);
            } catch (const Error& e) {
                entry.published.failure = e.text();
            } catch (const std::exception& e) {
                entry.published.failure = QString::fromLocal8Bit(e.what());
            }
        }));
    }
    Entry& ftp = server();
    std::exception_ptr ftpFailure;
    try {
        ftp.published.versions = serverStep();
    } catch (const Error& e) {
        ftp.published.failure = e.text();
        ftpFailure = std::current_exception();
    }
    const auto ftpAnswered = std::chrono::steady_clock::now();
    for (auto& [entry, work] : mirrors) {
        Source& source = *entry->source;
        const int lateS = source.lateAnswerS();
        const auto givenUp = ftpAnswered + std::chrono::seconds(lateS);
        bool interrupted = false;
        if (!ftpFailure && lateS > 0) {
            waitPumping(pump, [&] {
                if (work.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    return true;
                if (std::chrono::steady_clock::now() < givenUp)
                    return false;
                source.interrupt(); // its request ends within a moment
                interrupted = true;
                return true;
            });
        }
        waitPumping(work, pump);
        if (interrupted) {
            source.clearInterrupt();
            if (!entry->published.versions)
                entry->published.failure =
                    QStringLiteral("%1: o arquivo de versão não chegou em %2 s depois da resposta do servidor FTP")
                        .arg(source.name())
                        .arg(lateS);
        }
    }
    if (ftpFailure && (!hasMirrors() || ftp.source->aborted()))
        std::rethrow_exception(ftpFailure);
    for (const Entry& entry : m_entries) {
        diagnostics::write(QStringLiteral("fontes"),
                           entry.published.versions
                               ? QStringLiteral("%1 publica \"%2\"")
                                     .arg(entry.published.source, entry.published.versions->publishedText)
                               : QStringLiteral("%1 falhou: %2").arg(entry.published.source, entry.published.failure));
    }
}

std::vector<SourceVersion> SourceSet::published() const {
    std::vector<SourceVersion> published;
    for (const Entry& entry : m_entries)
        published.push_back(entry.published);
    return published;
}

SourceSet::Entry* SourceSet::highest() {
    const std::vector<SourceVersion> all = published();
    const SourceVersion* best = highestPublished(all);
    return best ? &m_entries[static_cast<size_t>(best - all.data())] : nullptr;
}

std::vector<SourceSet::Entry*> SourceSet::deliveryOrder(const QString& publishedKey, bool newer) {
    std::vector<Entry*> candidates;
    for (Entry& entry : m_entries) {
        if (!entry.published.versions)
            continue;
        const VersionComparison& v = *entry.published.versions;
        if (v.publishedKey() == publishedKey || (newer && v.newerPublished()))
            candidates.push_back(&entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
        return KeyIsOlder(b->published.versions->publishedKey(), a->published.versions->publishedKey());
    });
    return candidates;
}

QString SourceSet::noSourceText(const QString& opening) const {
    QString text = opening;
    for (const Entry& entry : m_entries) {
        QString why = entry.published.failure;
        if (why.isEmpty() && entry.published.versions)
            why = QStringLiteral("publica a versão \"%1\"").arg(entry.published.versions->publishedText);
        text += QStringLiteral("\r\n- %1: %2").arg(entry.published.source, why);
    }
    return text;
}

void SourceSet::closeMirrors() {
    for (Entry& entry : m_entries) {
        if (entry.source->kind() != Source::Kind::Mirror)
            continue;
        try {
            entry.source->close();
        } catch (...) {
        }
    }
}

void SourceSet::abortAll() {
    for (Entry& entry : m_entries)
        entry.source->abort();
}

SourceSet makeSourceSet(const RunProfile& profile, const config::MirrorSettings& mirrors, FtpClient& server,
                        TransferEvents* mirrorEvents, IMessagePump* pump) {
    std::vector<std::unique_ptr<HttpSource>> owned = makeMirrorSources(mirrors, mirrorEvents);
    std::vector<Source*> order;
    for (const auto& mirror : owned) {
        mirror->setWaitPump(pump);
        order.push_back(mirror.get());
    }
    SourceSet set(order, server, QString::fromUtf8(profile.downloadLabel));
    set.own(std::move(owned));
    return set;
}

SourceSet makeSourceSet(const RunProfile& profile, const config::DeploymentSettings& deployment, FtpClient& server,
                        TransferEvents* mirrorEvents, IMessagePump* pump) {
    return makeSourceSet(profile, deployment.mirrors(QLatin1String(profile.name)), server, mirrorEvents, pump);
}

std::vector<SourceVersion> checkPublished(const RunProfile& profile, const SourceCheck& alsoCheck) {
    const config::SystemNames names = config::readSystemNames();
    const RunPaths paths = requirePaths(profile, readInstalledMajor(), names.folderName);
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    const std::unique_ptr<FtpClient> client = makeFtpClient(QString::fromLatin1(profile.client), deployment, nullptr);
    SourceSet sources = makeSourceSet(profile, deployment, *client);
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoError(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(dir.errorString()));
    sources.gather(
        paths, dir.path(),
        [&] {
            client->Connect();
            return fetchVersions(paths, *sources.server().source, dir.filePath(QStringLiteral("versao-publicada.ini")));
        },
        nullptr);
    if (alsoCheck) {
        for (SourceSet::Entry& entry : sources.entries()) {
            if (entry.published.versions)
                alsoCheck(entry.published, *entry.source, paths);
        }
    }
    client->Disconnect();
    sources.closeMirrors();
    return sources.published();
}

} // namespace atualizar::update
