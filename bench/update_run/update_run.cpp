// Times a whole production run — rollback copy, connections, version file, question-free
// comparison, listing, size, a 64 MB updater download with the gauge widget and the event
// pump live, the completeness check, the replacement of the updater and the version record —
// against the curl command line fetching the same file alone from the same server in the
// same process run. Prints the median of a few rounds and the ratio (goal: at most 1.3).
//
//   update_run [rounds] [megabytes]      (defaults 3 and 64)
//
// Then one more run against a server that cuts the transfer at 50 %: it must continue from
// the bytes it has, fetching at most 1.05 times the file's size in all.
//
// The run first keeps the updater already in place in the rollback folder; from the second
// round on that is the 64 MB file of the round before.
// BENCH_SMALL_PREVIOUS=1 puts a 1 KB updater in place before each round instead, to show
// the download's own share.
//
// The version record goes to the Firebird test server when one runs (scripts/firebird-server.sh
// start DIR, then . DIR/env.sh); without one the record step is left out and that is said.

#include "common/LiveGauge.h"
#include "core/Log.h"
#include "db/untDm_UPDATE.h"
#include "support/FirebirdTestServer.h"
#include "support/FtpTestServer.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "update/FtpClient.h"
#include "update/FtpProgress.h"
#include "update/UpdateRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace atualizar;

namespace {

class NoLaunch final : public ILauncher {
public:
    void shellOpen(const QString&, const QString&) override {}
    void winExec(const QString&) override {}
    bool startsWindowsPrograms() const override { return true; }
};
class NoEnd final : public IProgramEnd {
public:
    void immediate() override {}
    void ordinaryExit() override {}
    void terminateApplication() override {}
};
class NoRecord final : public IVersionRecorder {
public:
    void RecordVersion(const QString&, bool) override {}
    std::vector<VersionRow> ReadRecord() override { return {}; }
    void RestoreRecord(const std::vector<VersionRow>&) override {}
    void setWaitPump(IMessagePump*) override {}
    void Abort() override {}
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const qint64 size = (argc > 2 ? std::atoll(argv[2]) : 64) * 1024 * 1024;

    test::FtpTestServer server;
    server.answerNlstLikeVsftpd(true);
    const QString remote = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
    server.putSized(remote, size);
    server.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");

    test::Sandbox sb;
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    sb.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
    sb.write(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe"), QByteArray(1024, 'x'));

    test::ScriptedDialogs dialogs;
    std::unique_ptr<db::Tdm_UPDATE> database;
    NoRecord noRecord;
    IVersionRecorder* recorder = &noRecord;
    if (test::FirebirdTestServer::unavailableReason().isEmpty()) {
        const QString folder = test::FirebirdTestServer::uniqueFolder();
        test::FirebirdTestServer::get().createDatabase(QStringLiteral("C:\\%1\\qvtUpdate.FDB").arg(folder));
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini"),
                 "[acesso]\r\ndrive=C\r\npasta=" + folder.toUtf8() + "\r\n");
        database = std::make_unique<db::Tdm_UPDATE>(dialogs);
        if (database->DataModuleCreate())
            recorder = database.get();
    }
    std::printf("version record: %s\n", recorder == &noRecord ? "left out (no Firebird test server)" : "Firebird");

    bench::LiveGauge live;
    test::RecordingStatus status;
    QStringList list;
    NoLaunch launcher;
    NoEnd end;
    config::SystemNames names;

    QTemporaryDir tmp;
    const QString netrc = tmp.filePath(QStringLiteral("netrc"));
    {
        QFile f(netrc);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(
            QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
    }

    std::vector<double> runs, curls;
    for (int r = 0; r < rounds; ++r) {
        update::FtpClient client(QStringLiteral("IdFTP_MasterWEB"), server.settings(9000));
        update::FtpClient second(QStringLiteral("IdFTP_Contabo1"), server.settings(60000));
        client.setEvents(&live.handlers);
        update::RunEnvironment env{status,   live.gauge, live.pump, dialogs,    list,  client, &second,
                                   recorder, launcher,   end,       live.total, names, 15,     {}};
        if (qEnvironmentVariableIsSet("BENCH_SMALL_PREVIOUS"))
            sb.write(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe"), QByteArray(1024, 'x'));
        QElapsedTimer t;
        t.start();
        update::runUpdate(update::runProfile(update::RunId::Production), env);
        runs.push_back(t.nsecsElapsed() / 1e9);

        QProcess curl;
        t.restart();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--netrc-file"), netrc,
                                            QStringLiteral("-o"), tmp.filePath(QStringLiteral("curl.out")),
                                            QStringLiteral("ftp://127.0.0.1:%1%2").arg(server.port()).arg(remote)});
        curl.waitForFinished(-1);
        curls.push_back(t.nsecsElapsed() / 1e9);
        if (curl.exitCode() != 0 || QFileInfo(tmp.filePath(QStringLiteral("curl.out"))).size() != size) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
    }
    const double run = median(runs), bare = median(curls);
    std::printf(
        "%lld MB updater, median of %d rounds: whole run %.3f s, curl alone %.3f s, ratio %.2f (goal <= 1.30)\n",
        static_cast<long long>(size / 1024 / 1024), rounds, run, bare, run / bare);

    // A link that breaks halfway: the run continues from the bytes it has. What it fetched in
    // all is read from its diagnostics log.
    server.cutRetrieval(size / 2, QStringLiteral("426 Connection closed; transfer aborted."), 1);
    sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
    const QString logPath = sb.at(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    QFile::remove(logPath);
    diagnostics::LogFile log(logPath);
    diagnostics::install(&log);
    {
        update::FtpClient client(QStringLiteral("IdFTP_MasterWEB"), server.settings(9000));
        update::FtpClient second(QStringLiteral("IdFTP_Contabo1"), server.settings(60000));
        client.setEvents(&live.handlers);
        update::RunEnvironment env{status,   live.gauge, live.pump, dialogs,    list,  client, &second,
                                   recorder, launcher,   end,       live.total, names, 15};
        QElapsedTimer t;
        t.start();
        update::runUpdate(update::runProfile(update::RunId::Production), env);
        std::printf("cut at 50 %%, continued: whole run %.3f s\n", t.nsecsElapsed() / 1e9);
    }
    diagnostics::install(nullptr);
    QFile logFile(logPath);
    logFile.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("arquivo com (\\d+) bytes; (\\d+) bytes recebidos"))
            .match(QString::fromUtf8(logFile.readAll()));
    if (!m.hasMatch()) {
        std::fprintf(stderr, "the run's log does not say what it fetched\n");
        return 1;
    }
    const double fetched = m.captured(2).toDouble();
    std::printf("cut at 50 %%, continued: fetched %.0f bytes for a %lld-byte updater, ratio %.3f (goal <= 1.05)\n",
                fetched, static_cast<long long>(size), fetched / static_cast<double>(size));
    return 0;
}
