// The start-up sequence of the real program with both databases, and without the Firebird
// client library: the program runs offscreen with its dialogs answered and logged
// (ATUALIZAR_TEST_DIALOG_LOG); the demo driver (ATUALIZAR_DEMO_SHOTS) shows that the window
// opened, photographs it and closes it.

#include "support/DialogLog.h"
#include "support/FirebirdTestServer.h"
#include "support/Sandbox.h"
#include "support/SilentServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace atualizar;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::vector<test::ShownBox> shown;
    bool windowOpened = false;
};

// Runs the program on the sandbox's drive C until it ends by itself; `extraEnv` holds
// NAME=value lines.
ProgramRun runProgram(const test::Sandbox& sandbox, const QStringList& extraEnv = {}) {
    const QString log = sandbox.root() + "/dialogs.log";
    const QString shots = sandbox.root() + "/shots";
    QDir(shots).removeRecursively();
    QFile::remove(log);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ATUALIZAR_TEST_DIALOG_LOG", log);
    env.insert("ATUALIZAR_TEST_DIALOG_ANSWERS", "");
    env.insert("ATUALIZAR_DEMO_SHOTS", shots);
    for (const QString& line : extraEnv)
        env.insert(line.section('=', 0, 0), line.section('=', 1));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(ATUALIZAR_PROGRAM), {});
    ProgramRun run;
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << "the program did not end: " << p.errorString().toStdString();
        p.kill();
        p.waitForFinished();
        return run;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    run.exitCode = p.exitCode();
    run.shown = test::readDialogLog(log);
    run.windowOpened = QFileInfo::exists(shots + "/antes.png");
    return run;
}

class StartUp : public test::FirebirdTest {
protected:
    void SetUpWithServer() override {
        m_folder = server().createProgramDatabases();
        m_sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
        m_sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini", "[suporte]\r\nemail=suporte@example.test\r\n");
    }

    test::Sandbox m_sandbox;
    QString m_folder;
};

// A host that is down, and one that accepts the connection and never answers: the second
// holds start-up only as long as [firebird] timeout_conexao says, then the same messages.
TEST_F(StartUp, DatabaseFailuresComeInOrderAndOnlyTheUpdateDatabaseStopsTheProgram) {
    const QString port = QString::number(server().port());
    // The ERP database is asked for with its own port; the update database has none, so its
    // silent host listens on the client's default port, on an address of its own.
    test::SilentServer silentErp;
    test::SilentServer silentUpdate(QStringLiteral("127.0.0.3"), server().port());
    const QString down = "Unable to complete network request";
    const QString silent = "o servidor de banco de dados não respondeu em 2 s (";
    struct Case {
        const char* name;
        QString erpPort;      // "1": nobody listens there
        QString drive;        // a host in it: the update database's server
        QStringList messages; // the start of each message shown, in order
        bool windowOpens;
        QString error; // in the last message
    } cases[] = {
        {"both reachable", port, "C", {}, true, ""},
        {"ERP database down", "1", "C", {"Falha na conexão com o Banco de Dados: "}, true, down},
        {"update database down", port, "127.0.0.2:C", {"Erro ao Conectar Banco de Dados Atualização..."}, false, down},
        {"both down",
         "1",
         "127.0.0.2:C",
         {"Falha na conexão com o Banco de Dados: ", "Erro ao Conectar Banco de Dados Atualização..."},
         false,
         down},
        {"ERP database host silent",
         QString::number(silentErp.port()),
         "C",
         {"Falha na conexão com o Banco de Dados: "},
         true,
         silent},
        {"update database host silent",
         port,
         "127.0.0.3:C",
         {"Erro ao Conectar Banco de Dados Atualização..."},
         false,
         silent},
    };
    m_sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini",
                    "[suporte]\r\nemail=suporte@example.test\r\n[firebird]\r\ntimeout_conexao=2\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two modules share "pasta": the update database is made unreachable by a
        // drive that names a host where no server listens, or one that never answers.
        m_sandbox.write(
            "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini",
            ("[acesso]\r\npasta=" + m_folder + "\r\nporta=" + c.erpPort + "\r\ndrive=" + c.drive + "\r\n").toUtf8());

        QElapsedTimer timer;
        timer.start();
        const ProgramRun run = runProgram(m_sandbox);
        // At most two seconds of waiting and the program's own start and end, far from the
        // three minutes a silent host used to cost.
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.windowOpened, c.windowOpens);
        ASSERT_EQ(run.shown.size(), static_cast<size_t>(c.messages.size()));
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(run.shown[i].kind, "message");
            EXPECT_TRUE(run.shown[i].text.startsWith(c.messages[i])) << run.shown[i].text.toStdString();
        }
        if (!c.messages.isEmpty()) {
            EXPECT_TRUE(run.shown.back().text.contains(c.error)) << run.shown.back().text.toStdString();
        }
    }
}

// A machine without the Firebird client library: the program starts all the same, each
// database module shows its own message with the reason, and the program ends with exit
// code 0 before any window, as when the update database cannot be reached.
TEST(StartUpWithoutClientLibrary, ShowsBothDatabaseMessagesAndEnds) {
    test::Sandbox sandbox;
    sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    const QString missing = sandbox.root() + "/nao_existe/libfbclient.so.2";
    const ProgramRun run = runProgram(sandbox, {"ATUALIZAR_FBCLIENT=" + missing});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.windowOpened);
    ASSERT_EQ(run.shown.size(), 2u);
    EXPECT_TRUE(run.shown[0].text.startsWith("Falha na conexão com o Banco de Dados: "))
        << run.shown[0].text.toStdString();
    EXPECT_TRUE(run.shown[1].text.startsWith("Erro ao Conectar Banco de Dados Atualização..."))
        << run.shown[1].text.toStdString();
    for (const test::ShownBox& box : run.shown) {
        EXPECT_EQ(box.kind, "message");
        EXPECT_TRUE(box.text.contains("Biblioteca cliente do Firebird não carregada: ")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(missing)) << box.text.toStdString();
        // Which file, and how to install one.
        EXPECT_TRUE(box.text.contains("carregada: \"" + missing + "\" não pôde ser carregada ("))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains("Instale o pacote libfbclient2 (apt install libfbclient2)"))
            << box.text.toStdString();
    }
}

} // namespace
