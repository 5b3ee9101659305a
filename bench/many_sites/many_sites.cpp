// N sites pressing the button at the same moment, each with the update code's own sources:
// the version file of every source at once (the run's own SourceSet: the mirror and the FTP
// server), the highest version, then the updater from the first source that published it,
// the next one when it fails, and the file checked against the published SHA-256. Each site is
// a process of its own with its own clients (its own connections and logins), as sites are
// machines of their own; they are started, then told to go at the same moment.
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
#include "update/Sha256.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"
#include "update/sources/FtpClient.h"
#include "update/sources/SourceSet.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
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
    QString failure; // the last error of a site that did not get the release
};

// One site: the run's own source set (the sources' version files at once, the highest version),
// then the updater from the first source that published it, the next one when it fails.
SiteResult site(const config::FtpSettings& ftpSettings, const std::optional<config::MirrorSettings>& mirror,
                const QString& folder, const update::RunPaths& paths, const std::function<void()>& waitForStart) {
    update::FtpClient ftp(QStringLiteral("IdFTP_MasterWEB"), ftpSettings);
    const update::RunProfile& profile = update::runProfile(update::RunId::Production);
    update::SourceSet sources = update::makeSourceSet(profile, mirror.value_or(config::MirrorSettings{}), ftp);
    waitForStart();
    const Clock::time_point began = Clock::now();
    SiteResult result;
    try {
        sources.gather(
            paths, folder,
            [&] {
                ftp.Connect();
                return update::fetchVersions(paths, *sources.server().source,
                                             QStringLiteral("%1/versao-ftp.ini").arg(folder));
            },
            nullptr);
    } catch (const Error& e) {
        result.failure = e.text();
        return result;
    }
    const update::SourceSet::Entry* best = sources.highest();
    if (!best) {
        result.failure = sources.server().published.failure;
        for (const update::SourceSet::Entry& entry : sources.entries()) {
            if (entry.source->kind() == update::Source::Kind::Mirror) {
                result.failure = entry.published.failure; // the mirror's, when there is one
                break;
            }
        }
        return result;
    }
    const QString bestKey = best->published.versions->publishedKey();
    int n = 0;
    for (update::SourceSet::Entry* entry : sources.deliveryOrder(bestKey, false)) {
        const QString local = QStringLiteral("%1/updater-%2.exe").arg(folder).arg(++n);
        try {
            result.bytes += entry->source->fetchFile(kUpdaterPath, local);
            result.failure = QStringLiteral("o atualizador recebido não tem o SHA-256 publicado");
            if (update::sha256OfFile(local) == entry->published.versions->publishedSha256) {
                result.got = true;
                result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
                break;
            }
        } catch (const Error& e) {
            result.failure = e.text();
        }
    }
    ftp.Disconnect();
    sources.closeMirrors();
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

config::FtpSettings benchFtp() {
    config::FtpSettings ftp;
    ftp.host = qEnvironmentVariable("BENCH_FTP_HOST");
    ftp.port = qEnvironmentVariableIntValue("BENCH_FTP_PORT");
    ftp.user = qEnvironmentVariable("BENCH_FTP_USER");
    ftp.password = qEnvironmentVariable("BENCH_FTP_PASSWORD");
    ftp.replyTimeoutMs = 9000; // the production client's
    return ftp;
}

const update::RunPaths kPaths{.installedExe = QStringLiteral("/nonexistent/Tessavin.exe"),
                              .remoteVersion = kVersionPath,
                              .localVersion = QString(),
                              .remoteUpdater = kUpdaterPath,
                              .localUpdater = QString()};

// A site of its own: many_sites --site FOLDER [MIRROR_URL CA CONNECT_TIMEOUT_S]. Says "ready", starts when a
// line arrives on its standard input, then prints "<got 0|1> <seconds> <bytes>" and the
// failure's text on a second line.
int siteProcess(int argc, char** argv) {
    // In the field the servers have machines of their own; here 500 sites share this machine's
    // few cores with them, and a fair share among 500 runnable sites would leave the servers a
    // 500th of the processor. The sites yield to them, as the machines they stand for would
    // never compete.
    setpriority(PRIO_PROCESS, 0, 10);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    std::optional<config::MirrorSettings> mirror;
    if (argc >= 6) {
        mirror.emplace();
        mirror->baseUrls = {QString::fromLocal8Bit(argv[3])};
        mirror->ca = QString::fromLocal8Bit(argv[4]);
        mirror->connectTimeoutS = std::atoi(argv[5]);
    }
    const SiteResult r = site(benchFtp(), mirror, folder, kPaths, [] {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            std::exit(1);
    });
    std::printf("%d %.3f %lld\n%s\n", r.got ? 1 : 0, r.seconds, static_cast<long long>(r.bytes),
                r.failure.simplified().toLocal8Bit().constData());
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--site") == 0)
        return siteProcess(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {50, 200, 500};
    if (qEnvironmentVariableIsEmpty("BENCH_FTP_HOST")) {
        std::fprintf(stderr, "many_sites: BENCH_FTP_* name no FTP server (scripts/bench.sh starts one)\n");
        return 1;
    }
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

    std::printf("%-6s %-22s %8s %10s %10s %14s\n", "sites", "sources", "got it", "median s", "p95 s", "bytes/site");
    for (int n : counts) {
        // The mirror with the default connection time-out (10 s), and with 60 s: all the sites
        // share this machine's cores, so on a small one the later ones wait for the processor,
        // not for the servers.
        for (int mirrorTimeoutS : {0, 10, 60}) {
            const bool withMirror = mirrorTimeoutS > 0;
            // One process per site, as sites are machines of their own: all started and
            // ready (clients made), then told to go at once.
            QTemporaryDir dir;
            std::vector<std::unique_ptr<QProcess>> sites;
            for (int i = 0; i < n; ++i) {
                const QString folder = dir.filePath(QString::number(i));
                QDir().mkpath(folder);
                QStringList args{QStringLiteral("--site"), folder};
                if (withMirror)
                    args << nginx.baseUrl() << nginx.certificateFile() << QString::number(mirrorTimeoutS);
                sites.push_back(std::make_unique<QProcess>());
                sites.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                sites.back()->start(QCoreApplication::applicationFilePath(), args);
            }
            for (auto& p : sites) {
                while (!p->canReadLine() && p->waitForReadyRead(30000)) {
                }
                p->readLine(); // "ready"
            }
            for (auto& p : sites)
                p->write("go\n");
            for (auto& p : sites)
                p->waitForBytesWritten(30000);
            std::vector<SiteResult> results;
            for (auto& p : sites) {
                p->waitForFinished(120000);
                const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
                const QList<QByteArray> fields = lines.value(0).split(' ');
                SiteResult r;
                r.got = fields.value(0) == "1";
                r.seconds = fields.value(1).toDouble();
                r.bytes = fields.value(2).toLongLong();
                r.failure = QString::fromLocal8Bit(lines.value(1));
                if (fields.size() < 3)
                    r.failure = QStringLiteral("o processo do site não terminou como devia");
                results.push_back(r);
            }
            std::vector<double> times;
            qint64 bytes = 0;
            for (const SiteResult& r : results) {
                if (r.got)
                    times.push_back(r.seconds);
                bytes += r.bytes;
            }
            // Why the others did not get it: the reasons, without the ports that differ.
            std::map<QString, int> reasons;
            for (const SiteResult& r : results) {
                if (!r.got)
                    ++reasons[QString(r.failure)
                                  .replace(QRegularExpression(QStringLiteral(":[0-9]+")), QString())
                                  .replace(QRegularExpression(QStringLiteral("\"/tmp/[^\"]*\"")), QStringLiteral("..."))
                                  .replace(QRegularExpression(QStringLiteral("after [0-9]+ m")),
                                           QStringLiteral("after N m"))];
            }
            std::printf("%-6d %-22s %7.1f%% %10.2f %10.2f %14lld\n", n,
                        !withMirror            ? "vsftpd (20 logins)"
                        : mirrorTimeoutS == 10 ? "vsftpd (20) + nginx"
                                               : "+ nginx, connect 60 s",
                        100.0 * static_cast<double>(times.size()) / n, percentile(times, 0.5), percentile(times, 0.95),
                        static_cast<long long>(bytes / n));
            for (const auto& [reason, count] : reasons)
                std::printf("         %4d x %s\n", count, qPrintable(reason.left(220)));
            std::fflush(stdout);
        }
    }
    return 0;
}
