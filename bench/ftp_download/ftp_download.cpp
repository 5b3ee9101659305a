// Downloads the same file through the FTP layer (with the gauge, the window's gauge widget
// and the event pump live, as in the window) and through the curl command line, from the test
// server on loopback, each in a child process of its own so that its peak memory is its
// own. Prints throughput, the ratio to curl, and peak RSS for two file sizes.
//
//   ftp_download [rounds]      (default 3; the median round counts)

#include "common/LiveGauge.h"
#include "support/FtpTestServer.h"
#include "update/TransferProgress.h"
#include "update/sources/FtpClient.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace atualizar;

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// Child: one download through the layer, as the production run does it; --fetch-quiet
// without events, to tell the transfer's own cost from the gauge's. Prints
// "<bytes> <seconds> <cpu seconds>" of the download alone (not Qt's start-up).
int fetch(int argc, char** argv) {
    QApplication app(argc, argv);
    config::FtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = std::atoi(argv[2]);
    settings.user = QString::fromLocal8Bit(argv[3]);
    settings.password = QString::fromLocal8Bit(qgetenv("BENCH_FTP_PASSWORD"));
    settings.replyTimeoutMs = 9000; // the production client's (it also bounds the connection)
    const QString path = QString::fromLocal8Bit(argv[4]);
    const QString out = QString::fromLocal8Bit(argv[5]);

    // The window's own gauge widget, bound as the window binds it.
    bench::LiveGauge live;
    update::FtpClient client(QStringLiteral("IdFTP_MasterWEB"), settings);
    if (std::string(argv[1]) == "--fetch")
        client.setEvents(&live.handlers);

    const double cpuBefore = ownCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    client.Connect();
    live.total.set(client.Size(path));
    const qint64 bytes = client.Get(path, out);
    client.Disconnect();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%lld %.6f %.6f\n", static_cast<long long>(bytes), seconds, ownCpuSeconds() - cpuBefore);
    return 0;
}

struct Child {
    std::string out;
    long peakRssKb = 0;
    double cpuSeconds = 0; // the whole process
};

Child run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Child child;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        child.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0], child.out.c_str());
        std::exit(1);
    }
    child.peakRssKb = usage.ru_maxrss;
    child.cpuSeconds = cpuSeconds(usage);
    return child;
}

struct Sample {
    double mbPerSecond;
    double cpuMsPerMb; // CPU time, less at the mercy of other load than wall time
    long peakRssKb;
};

// The layer's children print their CPU time; curl's is its whole process (its start-up
// costs next to nothing).
Sample sample(const Child& c, qint64 expected) {
    long long bytes = 0;
    double seconds = 0;
    double cpu = c.cpuSeconds;
    if (std::sscanf(c.out.c_str(), "%lld %lf %lf", &bytes, &seconds, &cpu) < 2 || bytes != expected || seconds <= 0) {
        std::fprintf(stderr, "bad download: %s\n", c.out.c_str());
        std::exit(1);
    }
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return {mb / seconds, cpu * 1000.0 / mb, c.peakRssKb};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && (std::string(argv[1]) == "--fetch" || std::string(argv[1]) == "--fetch-quiet"))
        return fetch(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qputenv("QT_QPA_PLATFORM", "offscreen");

    test::FtpTestServer server;
    qputenv("BENCH_FTP_PASSWORD", server.password().toLocal8Bit());
    QTemporaryDir outDir;
    const std::string self = QFile::decodeName(QByteArray(argv[0])).toStdString();
    const std::string out = outDir.filePath(QStringLiteral("download.bin")).toStdString();
    const std::string port = std::to_string(server.port());
    const std::string user = server.user().toStdString();

    std::printf("%-7s %11s %15s %10s %6s %13s %12s %11s %11s\n", "file", "layer MB/s", "no events MB/s", "curl MB/s",
                "ratio", "layer CPU/MB", "curl CPU/MB", "layer peak", "curl peak");
    for (const qint64 mb : {16, 256}) {
        const qint64 size = mb * 1024 * 1024;
        const std::string path = "/bench" + std::to_string(mb) + ".bin";
        server.putSized(QString::fromStdString(path), size);
        std::vector<double> layer, quiet, curl, layerCpu, curlCpu;
        long layerRss = 0, curlRss = 0;
        for (int i = 0; i < rounds; ++i) {
            const Sample c = sample(run({"curl", "-sS", "-u", user + ":" + server.password().toStdString(), "-o", out,
                                         "-w", "%{size_download} %{time_total}", "ftp://127.0.0.1:" + port + path}),
                                    size);
            std::remove(out.c_str());
            const Sample l = sample(run({self, "--fetch", port, user, path, out}), size);
            std::remove(out.c_str());
            const Sample q = sample(run({self, "--fetch-quiet", port, user, path, out}), size);
            std::remove(out.c_str());
            curl.push_back(c.mbPerSecond);
            quiet.push_back(q.mbPerSecond);
            layerCpu.push_back(l.cpuMsPerMb);
            curlCpu.push_back(c.cpuMsPerMb);
            layer.push_back(l.mbPerSecond);
            curlRss = std::max(curlRss, c.peakRssKb);
            layerRss = std::max(layerRss, l.peakRssKb);
        }
        std::printf("%-7s %11.1f %15.1f %10.1f %6.3f %10.2f ms %9.2f ms %8ld KB %8ld KB\n",
                    (std::to_string(mb) + " MB").c_str(), median(layer), median(quiet), median(curl),
                    median(layer) / median(curl), median(layerCpu), median(curlCpu), layerRss, curlRss);
        QFile::remove(server.root() + QString::fromStdString(path));
    }
    return 0;
}
