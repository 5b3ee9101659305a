// Times a production run as a user meets it: the real program, offscreen, with the demo
// driver pressing "Atualizar( produção )"; from the click to the program's end (rollback
// copy of the 64 MB updater in place, connections, version file, listing, sizes, the 64 MB
// download with the gauge and the event pump live, every check on it, SHA-256 included,
// the replacement, the version record in the real Firebird database, the start of the
// updater and the immediate end). Against the curl command line fetching the same file
// from the same server. Prints the median of a few rounds and the ratio (goal: at most 1.3).
//
//   update_run [rounds] [megabytes]      (defaults 5 and 64)
//
// Then one more run against a server that cuts the transfer at 50 % (the pyftpdlib test
// server, which takes faults): the program continues from the bytes it has, and what it
// fetched in all, read from its diagnostics log, must stay within 1.05 times the file's size.
//
// The FTP server: BENCH_FTP_HOST, BENCH_FTP_PORT, BENCH_FTP_USER, BENCH_FTP_PASSWORD and
// BENCH_FTP_ROOT (the folder it serves as "/", writable by us); scripts/bench.sh starts a
// private vsftpd for it. Without them the pyftpdlib test server stands in (slower: the
// figures then say more about it than about us). The Firebird test server must run
// (scripts/firebird-server.sh start DIR, then . DIR/env.sh).
//
// BENCH_PLATFORM=xcb shows the program's window on the display in DISPLAY (an Xvfb, say)
// instead of offscreen: the window, its repaints and the gauge as a user's screen has them.
//
// BENCH_SHOW_LOG=1 prints the program's diagnostics log of each round (its lines carry the
// time of each step, to the millisecond).
// BENCH_WRAP (a command line put in front of the program, e.g. "strace -f -ttt -o FILE" or
// "perf record -g -o FILE") shows where the time goes.
//
// update_run --delta [megabytes] (default 64): a partial update against the full download,
// from the click to the end, on the server BENCH_FTP_* names (scripts/bench.sh throttles a
// vsftpd to 10 MB/s for it). The release differs from the updater in place in 2 % of its
// bytes, in 20 places; both are made here, the patch by `atualizar-cli publicar --delta-de`
// (timed: goal at most 10 s for 64 MB). Reports the bytes each run fetched (goal: the partial
// one at most 5 % of the full one's) and the times (goal: at most 0.25 of the full one's), and
// what a patch between two unrelated files would weigh (publicar leaves it out).
//
// update_run --ahead [megabytes] [rounds] (defaults 64 and 3): the click after a scheduled
// download (`atualizar-cli baixar`, the release already downloaded and checked beside the
// updater) against the plain click that downloads it, on the server BENCH_FTP_* names
// (scripts/bench.sh throttles a vsftpd to 10 MB/s for it). Reports both clicks' times (goal: the
// one after baixar at most 1.0 s and at most 0.15 of the plain one) and baixar's own time and
// bytes.
//
// update_run --real EARLIER NOW: a release pair of real files (scripts/bench.sh passes its
// uncompressed installers), each behind a line that makes it a script that exits at once, on the
// same server. Published by `atualizar-cli publicar --delta-de EARLIER --comprimir`, then run
// three times from the click to the end: the version file without patch or compressed whole
// (the whole download), with the compressed whole only (a site whose updater is not EARLIER),
// and with both (the patch). Reports each run's time and bytes fetched, and their share of the
// file (goal: the compressed whole at most 45 % of it).
//
// The updater is a script that exits at once, padded to the size asked for; the previous
// updater in place is as large. Before each round the files are put on disk (sync), as on
// a site where they have been there for a while.

#include "support/FirebirdTestServer.h"
#include "support/FtpTestServer.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace atualizar;

namespace {

const QString kRemote = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
const QString kLocal = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe");

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A script that exits at once, padded with comment lines to `size` bytes.
QByteArray updaterScript(const QByteArray& note, qint64 size) {
    QByteArray bytes = "#!/bin/sh\n# " + note + "\nexit 0\n";
    const QByteArray line = "# " + QByteArray(78, 'x') + '\n';
    bytes.reserve(size);
    while (bytes.size() + line.size() <= size)
        bytes += line;
    bytes += QByteArray(size - bytes.size(), '\n');
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the files are served from, and how to log in.
struct Server {
    QString host, user, password, root;
    int port = 0;
    std::unique_ptr<test::FtpTestServer> fallback;
    QString name;
};

Server chooseServer() {
    Server s;
    if (qEnvironmentVariableIsSet("BENCH_FTP_PORT")) {
        s.host = qEnvironmentVariable("BENCH_FTP_HOST", QStringLiteral("127.0.0.1"));
        s.port = qEnvironmentVariableIntValue("BENCH_FTP_PORT");
        s.user = qEnvironmentVariable("BENCH_FTP_USER");
        s.password = qEnvironmentVariable("BENCH_FTP_PASSWORD");
        s.root = qEnvironmentVariable("BENCH_FTP_ROOT");
        s.name = QStringLiteral("vsftpd (BENCH_FTP_*)");
        return s;
    }
    s.fallback = std::make_unique<test::FtpTestServer>();
    s.fallback->answerNlstLikeVsftpd(true);
    s.host = s.fallback->host();
    s.port = s.fallback->port();
    s.user = s.fallback->user();
    s.password = s.fallback->password();
    s.root = s.fallback->root();
    s.name = QStringLiteral("pyftpdlib test server (no BENCH_FTP_* given)");
    return s;
}

QByteArray deploymentSections(const Server& s) {
    QByteArray ini;
    for (const char* client :
         {"IdFTP_MasterWEB", "IdFTP_Contabo1", "IdFTP_LocaWeb", "IdFTP_contabo", "IdFTP_KingHost", "IdFTP1_hostnet"})
        ini += QStringLiteral("[%1]\r\nhost=%2\r\nporta=%3\r\nusuario=%4\r\nsenha=%5\r\n")
                   .arg(QString::fromLatin1(client), s.host)
                   .arg(s.port)
                   .arg(s.user, s.password)
                   .toUtf8();
    return ini;
}

// The site: the program's files and settings in the sandbox, its two databases on the
// Firebird test server, the ERP installed at 15.2.3.4, the deployment file naming `server`.
void prepareSite(test::Sandbox& sb, const Server& server) {
    const QString folder = test::FirebirdTestServer::uniqueFolder();
    const QString updateDb = QStringLiteral("C:\\%1\\qvtUpdate.FDB").arg(folder);
    test::FirebirdTestServer::get().createDatabase(QStringLiteral("C:\\%1\\QVTDATAFILE.FDB").arg(folder));
    test::FirebirdTestServer::get().createDatabase(updateDb);
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini"),
             QStringLiteral("[acesso]\r\npasta=%1\r\nporta=%2\r\ndrive=C\r\n")
                 .arg(folder)
                 .arg(test::FirebirdTestServer::get().port())
                 .toUtf8());
    sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), deploymentSections(server));
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"),
             readFile(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")));
    sb.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
}

// Runs the program in the sandbox, the demo driver pressing "Atualizar( produção )". The
// seconds from the click to the program's end, or nothing (said on standard error) when it
// did not end or did not put `updater` in place.
std::optional<double> runProgram(test::Sandbox& sb, const QString& clickFile, const QString& dialogLog,
                                 const QByteArray& updater) {
    QFile::remove(clickFile);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("BENCH_PLATFORM", QStringLiteral("offscreen")));
    env.insert(QStringLiteral("ATUALIZAR_DRIVE_C"), sb.root());
    env.insert(QStringLiteral("ATUALIZAR_TEST_DIALOG_LOG"), dialogLog);
    env.insert(QStringLiteral("ATUALIZAR_DEMO_CLICK"), QStringLiteral("btnServ1"));
    env.insert(QStringLiteral("ATUALIZAR_DEMO_CLICK_TIME"), clickFile);
    env.remove(QStringLiteral("ATUALIZAR_DEMO_SHOTS"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(sb.root());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // BENCH_WRAP puts a profiler in front ("perf record -g -o FILE", "strace -f -ttt -o FILE").
    QStringList command = qEnvironmentVariable("BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command.append(QStringLiteral(ATUALIZAR_PROGRAM));
    program.start(command.takeFirst(), command);
    if (!program.waitForFinished(300000)) {
        std::fprintf(stderr, "update_run: the program did not end\n");
        return std::nullopt;
    }
    const qint64 ended = nowNs();
    bool ok = false;
    const qint64 clicked = readFile(clickFile).toLongLong(&ok);
    if (!ok || program.exitCode() != 0 || sb.read(kLocal) != updater) {
        std::fprintf(stderr, "update_run: the run did not update (exit %d); dialogs:\n%s\n", program.exitCode(),
                     readFile(dialogLog).constData());
        return std::nullopt;
    }
    return static_cast<double>(ended - clicked) / 1e9;
}

// A script that exits at once followed by `size` bytes that do not compress (the worst case
// for a patch: whatever changed costs its own size).
QByteArray noisyUpdater(qint64 size, quint32 seed) {
    QByteArray bytes = "#!/bin/sh\nexit 0\n";
    bytes.reserve(size);
    quint64 x = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (bytes.size() < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    bytes.truncate(size);
    return bytes;
}

// What the program's log says it fetched over the network: every transfer of the run.
qint64 fetchedBytes(const QString& log) {
    qint64 total = 0;
    for (auto m = QRegularExpression(QStringLiteral("arquivo com \\d+ bytes; (\\d+) bytes recebidos")).globalMatch(log);
         m.hasNext();)
        total += m.next().captured(1).toLongLong();
    return total;
}

} // namespace

int deltaBench(qint64 size);
int realBench(const QString& earlier, const QString& now);
int aheadBench(qint64 size, int rounds);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--delta")
        return deltaBench((argc > 2 ? std::atoll(argv[2]) : 64) * 1024 * 1024);
    if (argc == 4 && QByteArray(argv[1]) == "--real")
        return realBench(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc > 1 && QByteArray(argv[1]) == "--ahead")
        return aheadBench((argc > 2 ? std::atoll(argv[2]) : 64) * 1024 * 1024, argc > 3 ? std::atoi(argv[3]) : 3);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const qint64 size = (argc > 2 ? std::atoll(argv[2]) : 64) * 1024 * 1024;

    const QString firebird = test::FirebirdTestServer::unavailableReason();
    if (!firebird.isEmpty()) {
        std::fprintf(stderr, "update_run: %s\n", qPrintable(firebird));
        return 1;
    }
    Server server = chooseServer();
    if (server.root.isEmpty() || !QFileInfo(server.root).isDir()) {
        std::fprintf(stderr, "update_run: BENCH_FTP_ROOT is not a folder\n");
        return 1;
    }

    const QByteArray updater = updaterScript("published 15.2.3.5", size);
    const QByteArray previous = updaterScript("in place: 15.2.3.4", size);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(updater, QCryptographicHash::Sha256).toHex());
    if (!writeFile(server.root + kRemote, updater) ||
        !writeFile(server.root + QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
                   "[sistema]\r\nversao=15.2.3.5\r\nsha256=" + sha.toLatin1() + "\r\n")) {
        std::fprintf(stderr, "update_run: cannot write into %s\n", qPrintable(server.root));
        return 1;
    }
    QFile::setPermissions(server.root + kRemote, QFileDevice::Permissions(0x6644));

    test::Sandbox sb;
    prepareSite(sb, server);

    QTemporaryDir tmp;
    const QString netrc = tmp.filePath(QStringLiteral("netrc"));
    writeFile(
        netrc,
        QStringLiteral("machine %1 login %2 password %3\n").arg(server.host, server.user, server.password).toUtf8());
    const QString clickFile = tmp.filePath(QStringLiteral("click"));
    // The program's diagnostics log: what it fetched, and (BENCH_SHOW_LOG=1) when each step ran.
    const QString logPath = sb.at(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    const QString dialogLog = tmp.filePath(QStringLiteral("dialogs.log"));

    std::printf("FTP server: %s; program: %s; window: %s\n", qPrintable(server.name), ATUALIZAR_PROGRAM,
                qPrintable(qEnvironmentVariable("BENCH_PLATFORM", QStringLiteral("offscreen"))));
    std::vector<double> runs, curls;
    for (int r = 0; r < rounds; ++r) {
        // The site as it was: the previous updater in place, on disk.
        QFile::remove(sb.at(kLocal));
        sb.write(kLocal, previous);
        QFile::remove(logPath);
        ::sync();
        const std::optional<double> run = runProgram(sb, clickFile, dialogLog, updater);
        if (!run)
            return 1;
        runs.push_back(*run);
        if (qEnvironmentVariableIsSet("BENCH_SHOW_LOG"))
            std::printf("%s", readFile(logPath).constData());

        // curl writes a new file, as the program does.
        QFile::remove(tmp.filePath(QStringLiteral("curl.out")));
        ::sync();
        QProcess curl;
        const qint64 started = nowNs();
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--netrc-file"), netrc, QStringLiteral("-o"),
                    tmp.filePath(QStringLiteral("curl.out")),
                    QStringLiteral("ftp://%1:%2%3").arg(server.host).arg(server.port).arg(kRemote)});
        curl.waitForFinished(-1);
        curls.push_back(static_cast<double>(nowNs() - started) / 1e9);
        if (curl.exitCode() != 0 || QFileInfo(tmp.filePath(QStringLiteral("curl.out"))).size() != size) {
            std::fprintf(stderr, "update_run: curl failed\n");
            return 1;
        }
        std::printf("  round %d: click to end %.3f s, curl %.3f s\n", r + 1, runs.back(), curls.back());
    }
    const double run = median(runs), bare = median(curls);
    // Each round's program and curl meet the same load on the machine: the median of the
    // rounds' own ratios says more than the ratio of the medians when the load changes.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < runs.size(); ++i)
        ratios.push_back(runs[i] / curls[i]);
    const double ratio = median(ratios);
    std::printf("%lld MB updater, median of %d rounds: click to end %.3f s, curl alone %.3f s, ratio of the "
                "medians %.2f, median of the rounds' ratios %.2f (goal <= 1.30: %s)\n",
                static_cast<long long>(size / 1024 / 1024), rounds, run, bare, run / bare, ratio,
                ratio <= 1.30 ? "met" : "not met");

    // A link that breaks halfway: the pyftpdlib test server cuts the first retrieval at 50 %;
    // the program tries again from the bytes it has.
    test::FtpTestServer cutting;
    cutting.answerNlstLikeVsftpd(true);
    cutting.put(kRemote, updater);
    cutting.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
                "[sistema]\r\nversao=15.2.3.5\r\nsha256=" + sha.toLatin1() + "\r\n");
    cutting.cutRetrieval(size / 2, QStringLiteral("426 Connection closed; transfer aborted."), 1);
    sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), cutting.deploymentSections());
    QFile::remove(logPath);
    QFile::remove(sb.at(kLocal));
    sb.write(kLocal, previous);
    const std::optional<double> cut = runProgram(sb, clickFile, dialogLog, updater);
    if (!cut)
        return 1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("arquivo com (\\d+) bytes; (\\d+) bytes recebidos"))
            .match(QString::fromUtf8(readFile(logPath)));
    if (!m.hasMatch()) {
        std::fprintf(stderr, "update_run: the program's log does not say what it fetched\n");
        return 1;
    }
    const double fetched = m.captured(2).toDouble();
    const double share = fetched / static_cast<double>(size);
    std::printf("cut at 50 %% (pyftpdlib), continued: click to end %.3f s, fetched %.0f bytes for a %lld-byte "
                "updater, ratio %.3f (goal <= 1.05)\n",
                *cut, fetched, static_cast<long long>(size), share);
    if (share > 1.05) {
        std::fprintf(stderr, "update_run: the continued download fetched more than 1.05 times the file\n");
        return 1;
    }
    return 0;
}

// The partial update against the full download (see the top of this file).
int deltaBench(qint64 size) {
    const QString firebird = test::FirebirdTestServer::unavailableReason();
    if (!firebird.isEmpty()) {
        std::fprintf(stderr, "update_run: %s\n", qPrintable(firebird));
        return 1;
    }
    Server server = chooseServer();
    const QString remoteFolder = server.root + QStringLiteral("/contratos/tessavin_erp");
    const QString versionFile = remoteFolder + QStringLiteral("/versaoonlineerp.ini");
    QTemporaryDir tmp;

    // The release: 2 % of the bytes of the one in place rewritten, in 20 places.
    const QByteArray previous = noisyUpdater(size, 1);
    QByteArray updater = previous;
    const qint64 place = size * 2 / 100 / 20;
    const QByteArray fresh = noisyUpdater(place * 20, 2);
    for (int i = 0; i < 20; ++i)
        updater.replace(64 + (size - 128) / 20 * i, place, fresh.mid(place * i, place));
    const QString previousFile = tmp.filePath(QStringLiteral("anterior.exe"));
    const QString unrelatedFile = tmp.filePath(QStringLiteral("outro.exe"));
    if (!writeFile(server.root + kRemote, updater) || !writeFile(previousFile, previous) ||
        !writeFile(unrelatedFile, noisyUpdater(size, 3))) {
        std::fprintf(stderr, "update_run: cannot write into %s\n", qPrintable(server.root));
        return 1;
    }
    QFile::setPermissions(server.root + kRemote, QFileDevice::Permissions(0x6644));

    // Publishing, as the publisher does it.
    const auto publicar = [&](const QString& from, QByteArray* out, QByteArray* err) {
        QProcess cli;
        cli.start(QStringLiteral(ATUALIZAR_CLI), {QStringLiteral("publicar"), QStringLiteral("15.2.3.5"),
                                                  server.root + kRemote, QStringLiteral("--delta-de"), from});
        cli.waitForFinished(-1);
        *out = cli.readAllStandardOutput();
        *err = cli.readAllStandardError();
        return cli.exitCode() == 0;
    };
    QByteArray withPatch, said;
    const qint64 publishStarted = nowNs();
    if (!publicar(previousFile, &withPatch, &said)) {
        std::fprintf(stderr, "update_run: publicar failed: %s\n", said.constData());
        return 1;
    }
    const double publishS = static_cast<double>(nowNs() - publishStarted) / 1e9;
    const qsizetype cut = withPatch.indexOf("delta.");
    if (cut < 0) {
        std::fprintf(stderr, "update_run: publicar made no patch: %s\n", said.constData());
        return 1;
    }
    const QByteArray wholeOnly = withPatch.left(cut);
    const qint64 patchSize = withPatch.mid(withPatch.indexOf('=', cut) + 1).split(' ').value(0).toLongLong();
    QByteArray unrelatedOut, unrelatedSaid;
    publicar(unrelatedFile, &unrelatedOut, &unrelatedSaid);
    const QRegularExpressionMatch unrelated =
        QRegularExpression(QStringLiteral("teria (\\d+) bytes")).match(QString::fromUtf8(unrelatedSaid));

    test::Sandbox sb;
    prepareSite(sb, server);
    const QString clickFile = tmp.filePath(QStringLiteral("click"));
    const QString logPath = sb.at(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    const QString dialogLog = tmp.filePath(QStringLiteral("dialogs.log"));
    struct Measured {
        double seconds = 0;
        qint64 fetched = 0;
    };
    const auto runWith = [&](const QByteArray& version) -> std::optional<Measured> {
        if (!writeFile(versionFile, version))
            return std::nullopt;
        QFile::remove(sb.at(kLocal));
        sb.write(kLocal, previous);
        QFile::remove(logPath);
        ::sync();
        const std::optional<double> seconds = runProgram(sb, clickFile, dialogLog, updater);
        if (!seconds)
            return std::nullopt;
        return Measured{*seconds, fetchedBytes(QString::fromUtf8(readFile(logPath)))};
    };
    std::printf("FTP server: %s; %lld MB updater, 2 %% rewritten in 20 places\n", qPrintable(server.name),
                static_cast<long long>(size / 1024 / 1024));
    const std::optional<Measured> full = runWith(wholeOnly);
    const std::optional<Measured> partial = runWith(withPatch);
    if (!full || !partial)
        return 1;
    const double bytesShare = static_cast<double>(partial->fetched) / static_cast<double>(full->fetched);
    const double timeShare = partial->seconds / full->seconds;
    std::printf("%-22s %12s %14s\n", "", "click to end", "bytes fetched");
    std::printf("%-22s %10.2f s %14lld\n", "full download", full->seconds, static_cast<long long>(full->fetched));
    std::printf("%-22s %10.2f s %14lld\n", "partial update", partial->seconds,
                static_cast<long long>(partial->fetched));
    std::printf("partial/full: bytes %.3f (goal <= 0.05: %s), time %.3f (goal <= 0.25: %s)\n", bytesShare,
                bytesShare <= 0.05 ? "met" : "not met", timeShare, timeShare <= 0.25 ? "met" : "not met");
    std::printf("publishing the patch (%lld bytes): %.2f s (goal <= 10 s: %s)\n", static_cast<long long>(patchSize),
                publishS, publishS <= 10 ? "met" : "not met");
    if (unrelated.hasMatch())
        std::printf("two unrelated files: the patch would weigh %.3f of the updater; publicar left it out\n",
                    unrelated.captured(1).toDouble() / static_cast<double>(size));
    else
        std::printf("two unrelated files: publicar said: %s\n", unrelatedSaid.trimmed().constData());
    return bytesShare <= 0.05 && timeShare <= 0.25 && publishS <= 10 ? 0 : 1;
}

// A release pair of real files (see the top of this file).
int realBench(const QString& earlierFile, const QString& nowFile) {
    const QString firebird = test::FirebirdTestServer::unavailableReason();
    if (!firebird.isEmpty()) {
        std::fprintf(stderr, "update_run: %s\n", qPrintable(firebird));
        return 1;
    }
    Server server = chooseServer();
    const QString versionFile = server.root + QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini");
    QTemporaryDir tmp;
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    const QByteArray previous = script + readFile(earlierFile);
    const QByteArray updater = script + readFile(nowFile);
    const QString previousFile = tmp.filePath(QStringLiteral("anterior.exe"));
    if (previous.size() == script.size() || updater.size() == script.size() ||
        !writeFile(server.root + kRemote, updater) || !writeFile(previousFile, previous)) {
        std::fprintf(stderr, "update_run: cannot read the pair or write into %s\n", qPrintable(server.root));
        return 1;
    }
    QFile::setPermissions(server.root + kRemote, QFileDevice::Permissions(0x6644));
    QProcess cli;
    cli.start(QStringLiteral(ATUALIZAR_CLI),
              {QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), server.root + kRemote,
               QStringLiteral("--delta-de"), previousFile, QStringLiteral("--comprimir")});
    cli.waitForFinished(-1);
    const QByteArray published = cli.readAllStandardOutput();
    if (cli.exitCode() != 0 || !published.contains("comprimido=") || !published.contains("delta.")) {
        std::fprintf(stderr, "update_run: publicar made no patch or compressed whole: %s\n",
                     cli.readAllStandardError().constData());
        return 1;
    }
    QByteArray wholeOnly, compressedOnly;
    for (const QByteArray& line : published.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith("delta."))
            compressedOnly += line + '\n';
        if (!line.startsWith("delta.") && !line.startsWith("comprimido="))
            wholeOnly += line + '\n';
    }

    test::Sandbox sb;
    prepareSite(sb, server);
    const QString clickFile = tmp.filePath(QStringLiteral("click"));
    const QString logPath = sb.at(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    const QString dialogLog = tmp.filePath(QStringLiteral("dialogs.log"));
    const auto runWith = [&](const char* what, const QByteArray& version) {
        if (!writeFile(versionFile, version))
            return false;
        QFile::remove(sb.at(kLocal));
        sb.write(kLocal, previous);
        QFile::remove(logPath);
        ::sync();
        const std::optional<double> seconds = runProgram(sb, clickFile, dialogLog, updater);
        if (!seconds)
            return false;
        const qint64 fetched = fetchedBytes(QString::fromUtf8(readFile(logPath)));
        std::printf("%-30s %10.2f s %14lld %8.1f %%\n", what, *seconds, static_cast<long long>(fetched),
                    100.0 * static_cast<double>(fetched) / static_cast<double>(updater.size()));
        return true;
    };
    std::printf("FTP server: %s; %s (%lld bytes) after %s\n", qPrintable(server.name),
                qPrintable(QFileInfo(nowFile).fileName()), static_cast<long long>(updater.size()),
                qPrintable(QFileInfo(earlierFile).fileName()));
    std::printf("%-30s %12s %14s %10s\n", "", "click to end", "bytes fetched", "of file");
    if (!runWith("whole download", wholeOnly) || !runWith("compressed whole", compressedOnly) ||
        !runWith("patch", published))
        return 1;
    const qsizetype at = published.indexOf("comprimido=");
    const double share = published.mid(at + 11).split(' ').value(0).toDouble() / static_cast<double>(updater.size());
    std::printf("compressed whole: %.1f %% of the file (goal <= 45 %%: %s)\n", 100 * share,
                share <= 0.45 ? "met" : "not met");
    return share <= 0.45 ? 0 : 1;
}

// The click after a scheduled download against the plain click (see the top of this file).
int aheadBench(qint64 size, int rounds) {
    const QString firebird = test::FirebirdTestServer::unavailableReason();
    if (!firebird.isEmpty()) {
        std::fprintf(stderr, "update_run: %s\n", qPrintable(firebird));
        return 1;
    }
    Server server = chooseServer();
    const QByteArray updater = updaterScript("published 15.2.3.5", size);
    const QByteArray previous = updaterScript("in place: 15.2.3.4", size);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(updater, QCryptographicHash::Sha256).toHex());
    if (!writeFile(server.root + kRemote, updater) ||
        !writeFile(server.root + QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
                   "[sistema]\r\nversao=15.2.3.5\r\nsha256=" + sha.toLatin1() + "\r\n")) {
        std::fprintf(stderr, "update_run: cannot write into %s\n", qPrintable(server.root));
        return 1;
    }
    QFile::setPermissions(server.root + kRemote, QFileDevice::Permissions(0x6644));

    test::Sandbox sb;
    prepareSite(sb, server);
    QTemporaryDir tmp;
    const QString clickFile = tmp.filePath(QStringLiteral("click"));
    const QString logPath = sb.at(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    const QString dialogLog = tmp.filePath(QStringLiteral("dialogs.log"));
    // The site as it was: the previous updater in place, on disk, no download beside it.
    const auto resetSite = [&] {
        QDir utils(sb.at(QStringLiteral("c:\\qvtutils")));
        for (const QString& name : utils.entryList({QStringLiteral("Tessavin_Atualizador_ERP.exe*")}, QDir::Files))
            utils.remove(name);
        sb.write(kLocal, previous);
        QFile::remove(logPath);
        ::sync();
    };
    struct Baixar {
        double seconds = 0;
        qint64 fetched = 0;
    };
    const auto baixar = [&]() -> std::optional<Baixar> {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ATUALIZAR_DRIVE_C"), sb.root());
        cli.setProcessEnvironment(env);
        const qint64 started = nowNs();
        cli.start(QStringLiteral(ATUALIZAR_CLI), {QStringLiteral("baixar")});
        cli.waitForFinished(-1);
        const double seconds = static_cast<double>(nowNs() - started) / 1e9;
        if (cli.exitCode() != 10) {
            std::fprintf(stderr, "update_run: baixar ended with %d: %s\n", cli.exitCode(),
                         cli.readAllStandardError().constData());
            return std::nullopt;
        }
        const qint64 fetched = fetchedBytes(QString::fromUtf8(readFile(logPath)));
        QFile::remove(logPath);
        ::sync();
        return Baixar{seconds, fetched};
    };
    std::printf("FTP server: %s; %lld MB updater; program: %s; window: %s\n", qPrintable(server.name),
                static_cast<long long>(size / 1024 / 1024), ATUALIZAR_PROGRAM,
                qPrintable(qEnvironmentVariable("BENCH_PLATFORM", QStringLiteral("offscreen"))));
    std::vector<double> plains, afters, baixars, ratios;
    std::vector<qint64> baixarBytes, afterBytes;
    for (int r = 0; r < std::max(1, rounds); ++r) {
        resetSite();
        const std::optional<double> plain = runProgram(sb, clickFile, dialogLog, updater);
        if (!plain)
            return 1;
        resetSite();
        const std::optional<Baixar> ahead = baixar();
        if (!ahead)
            return 1;
        const std::optional<double> after = runProgram(sb, clickFile, dialogLog, updater);
        if (!after)
            return 1;
        const qint64 fetchedAfter = fetchedBytes(QString::fromUtf8(readFile(logPath)));
        plains.push_back(*plain);
        afters.push_back(*after);
        baixars.push_back(ahead->seconds);
        baixarBytes.push_back(ahead->fetched);
        afterBytes.push_back(fetchedAfter);
        ratios.push_back(*after / *plain);
        std::printf("  round %d: plain click %.3f s; baixar %.3f s, %lld bytes; click after baixar %.3f s, %lld "
                    "bytes\n",
                    r + 1, *plain, ahead->seconds, static_cast<long long>(ahead->fetched), *after,
                    static_cast<long long>(fetchedAfter));
    }
    const double plain = median(plains), after = median(afters), ratio = median(ratios);
    std::printf("median of %zu rounds: plain click to end %.3f s; baixar %.3f s (%lld bytes); click after baixar "
                "%.3f s (%lld bytes fetched) (goal <= 1.0 s: %s); after/plain %.3f (goal <= 0.15: %s)\n",
                plains.size(), plain, median(baixars), static_cast<long long>(baixarBytes.front()), after,
                static_cast<long long>(afterBytes.front()), after <= 1.0 ? "met" : "not met", ratio,
                ratio <= 0.15 ? "met" : "not met");
    return after <= 1.0 && ratio <= 0.15 ? 0 : 1;
}
