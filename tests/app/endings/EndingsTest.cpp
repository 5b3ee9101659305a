// The real program, offscreen, presses one update button by itself (the demo driver),
// downloads the helper program as its updater from the real FTP server, records the version
// in the real update database, starts the updater and ends: immediately, by the ordinary
// exit, or through its message loop. A request of the system to end it (a session that
// closes, kill, Ctrl+C) closes it as its window's close does.

#include "platform/DriveC.h"
#include "support/DialogLog.h"
#include "support/FirebirdTestServer.h"
#include "support/FtpTestServer.h"
#include "support/QtPrinters.h"
#include "support/Sandbox.h"
#include "support/helper_program/HelperProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <signal.h>

#include <gtest/gtest.h>

using namespace atualizar;
using namespace atualizar::test;

namespace {

QByteArray readLocal(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct EndingCase {
    const char* label;
    const char* button;
    const char* answers; // the scripted answers (the test server asks first)
    const char* remoteVersion;
    const char* remoteUpdater;
    const char* record;  // the row of ATUALIZAR afterwards ("" none)
    bool startedInUtils; // the updater's working folder is c:\qvtutils
};

const EndingCase kEndings[] = {
    {"production_immediate", "btnServ1", "", "/contratos/tessavin_erp/versaoonlineerp.ini",
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "1|15020305", false},
    {"testserver_through_the_loop", "RzButton2", "yes", "/www/contratos/tessavin_erp/versaoonline.ini",
     "/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "", true},
    {"servidor2_ordinary_exit", "RzButton1", "", "/www/contratos/commerce_erp/versaoonline.ini",
     "/www/contratos/commerce_erp/Tessavin_Atualizador.exe", "null|15020305", false},
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.label;
}

// The installed ERP, both databases, the deployment file and the FTP server of a site.
class ProgramSite : public FirebirdTest {
protected:
    void SetUpWithServer() override {
        m_folder = FirebirdTestServer::uniqueFolder();
        m_update = QStringLiteral("C:\\%1\\qvtUpdate.FDB").arg(m_folder);
        server().createDatabase(QStringLiteral("C:\\%1\\QVTDATAFILE.FDB").arg(m_folder));
        server().createDatabase(m_update);
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini"),
                 QStringLiteral("[acesso]\r\npasta=%1\r\nporta=%2\r\ndrive=C\r\n")
                     .arg(m_folder)
                     .arg(server().port())
                     .toUtf8());
        sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"),
                 readLocal(fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")));
        sb.mkdir(QStringLiteral("c:\\qvtutils"));
        ftp.answerNlstLikeVsftpd(true);
    }

    Sandbox sb;
    FtpTestServer ftp;
    QString m_folder;
    QString m_update;
};

class Endings : public ProgramSite, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Endings, TheProgramStartsTheUpdaterAndEnds) {
    const EndingCase& c = GetParam();
    const QByteArray updater = readLocal(helperProgram());
    ftp.put(QString::fromLatin1(c.remoteVersion), "[sistema]\r\nversao=15.2.3.5\r\n");
    ftp.put(QString::fromLatin1(c.remoteUpdater), updater);

    const QString log = sb.root() + QStringLiteral("/dialogs.log");
    const QString record = sb.root() + QStringLiteral("/updater.json");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ATUALIZAR_TEST_DIALOG_LOG"), log);
    env.insert(QStringLiteral("ATUALIZAR_TEST_DIALOG_ANSWERS"), QString::fromLatin1(c.answers));
    env.insert(QStringLiteral("ATUALIZAR_DEMO_SHOTS"), sb.root() + QStringLiteral("/shots"));
    env.insert(QStringLiteral("ATUALIZAR_DEMO_CLICK"), QString::fromLatin1(c.button));
    // The updater (the helper program, started without arguments) records how it was started.
    env.insert(QStringLiteral("ATUALIZAR_HELPER_ACTIONS"), QStringLiteral("--record\n") + record);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(sb.root());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(ATUALIZAR_PROGRAM), {});
    ASSERT_TRUE(program.waitForFinished(120000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const std::vector<ShownBox> shown = readDialogLog(log);
    for (const ShownBox& box : shown)
        EXPECT_NE(box.kind, QStringLiteral("error")) << box.text.toStdString();

    for (int i = 0; i < 200 && QFileInfo(record).size() == 0; ++i)
        QThread::msleep(25);
    QThread::msleep(50);
    const HelperRecord started = readHelperRecord(record);
    EXPECT_TRUE(started.args.isEmpty());
    EXPECT_EQ(started.session, started.pid); // detached: a session of its own
    const QString cwd = c.startedInUtils ? platform::localPath(QStringLiteral("c:\\qvtutils")) : sb.root();
    EXPECT_EQ(QFileInfo(started.cwd).canonicalFilePath(), QFileInfo(cwd).canonicalFilePath());
    EXPECT_EQ(readLocal(started.program), updater);

    QStringList rows;
    for (const auto& row : server().select(m_update, QStringLiteral("select codigo, versao from ATUALIZAR")))
        rows.append((row[0].isNull() ? QStringLiteral("null") : row[0].toString()) + QLatin1Char('|') +
                    row[1].toString().trimmed());
    const QString expected = QString::fromLatin1(c.record);
    EXPECT_EQ(rows, expected.isEmpty() ? QStringList{} : QStringList{expected});
}

INSTANTIATE_TEST_SUITE_P(Runs, Endings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Requests to end from outside: the window closes as if its user closed it, at once when it
// waits for a click, within seconds during a download, with nothing lost; the exit status
// tells a script which signal ended it.

struct EndRequestCase {
    const char* label;
    int signal;
    const char* button; // pressed by the demo driver before the request; "" none
};

const EndRequestCase kEndRequests[] = {
    {"term_while_idle", SIGTERM, ""},
    {"int_while_idle", SIGINT, ""},
    {"hup_while_idle", SIGHUP, ""},
    {"term_during_download", SIGTERM, "btnServ1"},
};

void PrintTo(const EndRequestCase& c, std::ostream* os) {
    *os << c.label;
}

class EndRequests : public ProgramSite, public ::testing::WithParamInterface<EndRequestCase> {};

// Waits until the program's diagnostics log holds `text`; false after `ms`.
bool logShows(const QString& text, int ms) {
    const QString log = platform::localPath(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    for (int waited = 0;; waited += 50) {
        if (QString::fromUtf8(readLocal(log)).contains(text))
            return true;
        if (waited >= ms)
            return false;
        QThread::msleep(50);
    }
}

TEST_P(EndRequests, EndTheProgramLikeAClose) {
    const EndRequestCase& c = GetParam();
    const QString local = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe");
    const QByteArray old = readLocal(helperProgram());
    sb.write(local, old);
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    ftp.put(QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"), QByteArray(4 << 20, 'x'));
    ftp.throttle(256 * 1024); // some 16 s for the whole file

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ATUALIZAR_TEST_DIALOG_LOG"), sb.root() + QStringLiteral("/dialogs.log"));
    if (*c.button != '\0') {
        env.insert(QStringLiteral("ATUALIZAR_DEMO_SHOTS"), sb.root() + QStringLiteral("/shots"));
        env.insert(QStringLiteral("ATUALIZAR_DEMO_CLICK"), QString::fromLatin1(c.button));
    }
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(sb.root());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(ATUALIZAR_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ready = logShows(
        *c.button != '\0' ? QStringLiteral("baixando para") : QStringLiteral("janela principal aberta"), 60000);
    if (!ready)
        program.kill();
    ASSERT_TRUE(ready) << "the program did not come to the moment of the request";
    if (*c.button != '\0')
        QThread::msleep(500); // bytes are arriving

    ::kill(static_cast<pid_t>(program.processId()), c.signal);
    const bool ended = program.waitForFinished(10000);
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended) << "the program did not end after signal " << c.signal;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + c.signal);
    EXPECT_TRUE(logShows(QStringLiteral("sinal %1 recebido").arg(c.signal), 0));

    // Nothing lost, nothing recorded, nothing started.
    EXPECT_EQ(readLocal(platform::localPath(local)), old);
    EXPECT_TRUE(server().select(m_update, QStringLiteral("select codigo, versao from ATUALIZAR")).empty());
    for (const ShownBox& box : readDialogLog(sb.root() + QStringLiteral("/dialogs.log")))
        EXPECT_NE(box.kind, QStringLiteral("error")) << box.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequests, ::testing::ValuesIn(kEndRequests),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
