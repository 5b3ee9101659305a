// Downloads the same file through the FTP layer (with the gauge, a progress bar and the
// event pump live, as in the window) and through the curl command line, from the test
// server on loopback, each in a child process of its own so that its peak memory is its
// own. Prints throughput, the ratio to curl, and peak RSS for two file sizes.
//
//   ftp_download [rounds]      (default 3; the median round counts)

#include "support/FtpTestServer.h"
#include "update/FtpClient.h"
#include "update/FtpProgress.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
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

class QtPump final : public update::IMessagePump {
public:
    void processMessages() override { QApplication::processEvents(); }
};

// Child: one download through the layer, as the production run does it; --fetch-quiet
// without events, to tell the transfer's own cost from the gauge's. Prints
// "<bytes> <seconds>".
int fetch(int argc, char** argv) {
    QApplication app(argc, argv);
    config::FtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = std::atoi(argv[2]);
    settings.user = QString::fromLocal8Bit(argv[3]);
    settings.password = QString::fromLocal8Bit(qgetenv("BENCH_FTP_PASSWORD"));
    const QString path = QString::fromLocal8Bit(argv[4]);
    const QString out = QString::fromLocal8Bit(argv[5]);

    QProgressBar bar;
    bar.show();
    update::Gauge gauge;
    gauge.setOnChanged([&] {
        bar.setMaximum(gauge.busy() ? 0 : gauge.maximum());
        bar.setValue(gauge.position());
    });
    QtPump pump;
    update::TamanhoTotal total;
    update::FtpProgress handlers(gauge, pump, total);
    update::FtpClient client(QStringLiteral("IdFTP_MasterWEB"), settings);
    if (std::string(argv[1]) == "--fetch")
        client.setEvents(&handlers);

    // The window is on screen before a run starts: its first paint (fonts) is not the run's.
    bar.repaint();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    client.Connect();
    total.set(client.Size(path));
    const qint64 bytes = client.Get(path, out);
    client.Disconnect();
    std::printf("%lld %.6f\n", static_cast<long long>(bytes), static_cast<double>(timer.nsecsElapsed()) / 1e9);
    return 0;
}

struct Child {
    std::string out;
    long peakRssKb = 0;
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
    return child;
}

struct Sample {
    double mbPerSecond;
    long peakRssKb;
};

Sample sample(const Child& c, qint64 expected) {
    long long bytes = 0;
    double seconds = 0;
    if (std::sscanf(c.out.c_str(), "%lld %lf", &bytes, &seconds) != 2 || bytes != expected || seconds <= 0) {
        std::fprintf(stderr, "bad download: %s\n", c.out.c_str());
        std::exit(1);
    }
    return {static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds, c.peakRssKb};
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

    std::printf("%-8s %12s %14s %12s %8s %14s %14s\n", "file", "layer MB/s", "no events MB/s", "curl MB/s", "ratio",
                "layer peak KB", "curl peak KB");
    for (const qint64 mb : {16, 256}) {
        const qint64 size = mb * 1024 * 1024;
        const std::string path = "/bench" + std::to_string(mb) + ".bin";
        server.putSized(QString::fromStdString(path), size);
        std::vector<double> layer, quiet, curl;
        long layerRss = 0, curlRss = 0;
        for (int i = 0; i < rounds; ++i) {
            const Sample c = sample(
                run({"curl", "-sS", "-u", user + ":" + server.password().toStdString(), "-o", out, "-w",
                     "%{size_download} %{time_total}", "ftp://127.0.0.1:" + port + path}),
                size);
            std::remove(out.c_str());
            const Sample l = sample(run({self, "--fetch", port, user, path, out}), size);
            std::remove(out.c_str());
            const Sample q = sample(run({self, "--fetch-quiet", port, user, path, out}), size);
            std::remove(out.c_str());
            curl.push_back(c.mbPerSecond);
            quiet.push_back(q.mbPerSecond);
            layer.push_back(l.mbPerSecond);
            curlRss = std::max(curlRss, c.peakRssKb);
            layerRss = std::max(layerRss, l.peakRssKb);
        }
        std::printf("%-8s %12.1f %14.1f %12.1f %8.3f %14ld %14ld\n", (std::to_string(mb) + " MB").c_str(),
                    median(layer), median(quiet), median(curl), median(layer) / median(curl), layerRss, curlRss);
        QFile::remove(server.root() + QString::fromStdString(path));
    }
    return 0;
}
