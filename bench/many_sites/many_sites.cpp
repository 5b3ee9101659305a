// N sites pressing the button at the same moment, each with the update code's own sources:
// the version file of every source at once (checkPublished's way: the mirror and the FTP
// server), the highest version, then the updater from the first source that published it,
// the next one when it fails, and the file checked against the published SHA-256. Each site is
// a thread of this process with its own clients (its own connections and logins).
//
//   many_sites [N ...]            default: 50 200 500
//
// The FTP server: BENCH_FTP_HOST, BENCH_FTP_PORT, BENCH_FTP_USER, BENCH_FTP_PASSWORD,
// BENCH_FTP_ROOT (scripts/bench.sh starts a private vsftpd capped at 20 logins for it). The
// mirror: a private nginx started here (tests/support/nginx_server.py).
//
// For each N, without and with the mirror: the share of sites that got the release whole and
// checked, the median and 95th-percentile seconds from the start to that, and the bytes each
// site received.

#include "config/Deployment.h"
#include "support/HttpTestServer.h"
#include "update/FtpClient.h"
#include "update/HttpSource.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace atualizar;
using Clock = std::chrono::steady_clock;

namespace {

const QString kVersionPath = QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini");
const QString kUpdaterPath = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
constexpr qint64 kUpdaterSize = 4 * 1024 * 1024;

struct SiteResult {
    bool got = false;
    double seconds = 0;
    qint64 bytes = 0;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One site: the sources' version files at once, then the updater from the first source
// that published the highest version.
SiteResult site(const config::FtpSettings& ftpSettings, const std::optional<config::MirrorSettings>& mirror,
                const QString& folder, const update::RunPaths& paths, std::barrier<>& start) {
    update::FtpClient ftp(QStringLiteral("IdFTP_MasterWEB"), ftpSettings);
    std::unique_ptr<update::HttpSource> http;
    if (mirror)
        http = std::make_unique<update::HttpSource>(mirror->baseUrls.first(), *mirror);
    std::vector<update::IFtpClient*> sources;
    if (http)
        sources.push_back(http.get());
    sources.push_back(&ftp);
    start.arrive_and_wait();
    const Clock::time_point began = Clock::now();
    SiteResult result;
    // The version files at once: the mirror on a thread, the FTP server here.
    std::vector<std::optional<update::VersionComparison>> published(sources.size());
    std::vector<std::thread> fetches;
    for (size_t i = 0; i < sources.size(); ++i) {
        fetches.emplace_back([&, i] {
            try {
                sources[i]->Connect();
                published[i] =
                    update::fetchVersions(paths, *sources[i], QStringLiteral("%1/versao-%2.ini").arg(folder).arg(i));
            } catch (const Error&) {
            }
        });
    }
    for (std::thread& t : fetches)
        t.join();
    std::optional<size_t> best;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (published[i] &&
            (!best || update::KeyIsOlder(published[*best]->publishedKey(), published[i]->publishedKey())))
            best = i;
    }
    if (!best)
        return result;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!published[i] || published[i]->publishedKey() != published[*best]->publishedKey())
            continue;
        const QString local = QStringLiteral("%1/updater-%2.exe").arg(folder).arg(i);
        try {
            result.bytes += sources[i]->Get(kUpdaterPath, local);
        } catch (const Error&) {
            continue;
        }
        const QByteArray digest = QCryptographicHash::hash(readAll(local), QCryptographicHash::Sha256).toHex();
        if (QString::fromLatin1(digest) == published[i]->publishedSha256) {
            result.got = true;
            result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
            break;
        }
    }
    for (update::IFtpClient* source : sources)
        source->Disconnect();
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {50, 200, 500};
    if (qEnvironmentVariableIsEmpty("BENCH_FTP_HOST")) {
        std::fprintf(stderr, "many_sites: BENCH_FTP_* name no FTP server (scripts/bench.sh starts one)\n");
        return 1;
    }
    config::FtpSettings ftp;
    ftp.host = qEnvironmentVariable("BENCH_FTP_HOST");
    ftp.port = qEnvironmentVariableIntValue("BENCH_FTP_PORT");
    ftp.user = qEnvironmentVariable("BENCH_FTP_USER");
    ftp.password = qEnvironmentVariable("BENCH_FTP_PASSWORD");
    ftp.replyTimeoutMs = 9000; // the production client's
    const QString root = qEnvironmentVariable("BENCH_FTP_ROOT");

    // The release: a version file with the updater's SHA-256, on the FTP server and the mirror.
    QByteArray updater(kUpdaterSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kUpdaterSize; ++i)
        updater[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    const QByteArray versionFile = "[sistema]\r\nversao=15.2.3.5\r\nsha256=" +
                                   QCryptographicHash::hash(updater, QCryptographicHash::Sha256).toHex() + "\r\n";
    test::HttpTestServer nginx(test::HttpTestServer::Software::Nginx);
    for (const auto& [path, bytes] : {std::pair{kVersionPath, versionFile}, std::pair{kUpdaterPath, updater}}) {
        nginx.put(path, bytes);
        QDir().mkpath(root + QStringLiteral("/contratos/tessavin_erp"));
        QFile f(root + path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "many_sites: cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    config::MirrorSettings mirror = nginx.settings();
    mirror.connectTimeoutS = 10;
    const update::RunPaths paths{.installedExe = QStringLiteral("/nonexistent/Tessavin.exe"),
                                 .remoteVersion = kVersionPath,
                                 .localVersion = QString(),
                                 .remoteUpdater = kUpdaterPath,
                                 .localUpdater = QString()};

    std::printf("%-6s %-22s %8s %10s %10s %14s\n", "sites", "sources", "got it", "median s", "p95 s", "bytes/site");
    for (int n : counts) {
        for (bool withMirror : {false, true}) {
            QTemporaryDir dir;
            std::vector<SiteResult> results(static_cast<size_t>(n));
            std::barrier start(n);
            std::vector<std::thread> sites;
            for (int i = 0; i < n; ++i) {
                const QString folder = dir.filePath(QString::number(i));
                QDir().mkpath(folder);
                sites.emplace_back([&, i, folder] {
                    results[static_cast<size_t>(i)] =
                        site(ftp, withMirror ? std::optional(mirror) : std::nullopt, folder, paths, start);
                });
            }
            for (std::thread& t : sites)
                t.join();
            std::vector<double> times;
            qint64 bytes = 0;
            for (const SiteResult& r : results) {
                if (r.got)
                    times.push_back(r.seconds);
                bytes += r.bytes;
            }
            std::printf("%-6d %-22s %7.0f%% %10.2f %10.2f %14lld\n", n,
                        withMirror ? "vsftpd (20) + nginx" : "vsftpd (20 logins)",
                        100.0 * static_cast<double>(times.size()) / n, percentile(times, 0.5), percentile(times, 0.95),
                        static_cast<long long>(bytes / n));
            std::fflush(stdout);
        }
    }
    return 0;
}
