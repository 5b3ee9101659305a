// The start-up sequence of the real program with both databases: the program runs
// offscreen with its dialogs answered and logged (ATUALIZAR_TEST_DIALOG_LOG); the demo
// driver (ATUALIZAR_DEMO_SHOTS) shows that the window opened, photographs it and closes it.

#include "support/DialogLog.h"
#include "support/FirebirdTestServer.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace atualizar;

namespace {

class StartUp : public test::FirebirdTest {
protected:
    void SetUpWithServer() override {
        m_folder = test::FirebirdTestServer::uniqueFolder();
        server().createDatabase("C:\\" + m_folder + "\\QVTDATAFILE.FDB");
        server().createDatabase("C:\\" + m_folder + "\\qvtUpdate.FDB");
        m_sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
        m_sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini", "[suporte]\r\nemail=suporte@example.test\r\n");
    }

    struct Run {
        int exitCode = -1;
        std::vector<test::ShownBox> shown;
        bool windowOpened = false;
    };

    Run runProgram() const {
        const QString log = m_sandbox.root() + "/dialogs.log";
        const QString shots = m_sandbox.root() + "/shots";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ATUALIZAR_TEST_DIALOG_LOG", log);
        env.insert("ATUALIZAR_TEST_DIALOG_ANSWERS", "");
        env.insert("ATUALIZAR_DEMO_SHOTS", shots);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(ATUALIZAR_PROGRAM), {});
        Run run;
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

    test::Sandbox m_sandbox;
    QString m_folder;
};

TEST_F(StartUp, DatabaseFailuresComeInOrderAndOnlyTheUpdateDatabaseStopsTheProgram) {
    const QString port = QString::number(server().port());
    struct Case {
        const char* name;
        QString erpPort; // "1": nobody listens there
        bool updateReachable;
        QStringList messages; // the start of each message shown, in order
        bool windowOpens;
    } cases[] = {
        {"both reachable", port, true, {}, true},
        {"ERP database down", "1", true, {"Falha na conexão com o Banco de Dados: "}, true},
        {"update database down", port, false, {"Erro ao Conectar Banco de Dados Atualização..."}, false},
        {"both down",
         "1",
         false,
         {"Falha na conexão com o Banco de Dados: ", "Erro ao Conectar Banco de Dados Atualização..."},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two modules share "pasta": the update database is made unreachable by a
        // drive that names a host where no server listens.
        m_sandbox.write("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini",
                        ("[acesso]\r\npasta=" + m_folder + "\r\nporta=" + c.erpPort +
                         "\r\ndrive=" + (c.updateReachable ? "C" : "127.0.0.2:C") + "\r\n")
                            .toUtf8());
        QDir(m_sandbox.root() + "/shots").removeRecursively();
        QFile::remove(m_sandbox.root() + "/dialogs.log");

        const Run run = runProgram();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.windowOpened, c.windowOpens);
        ASSERT_EQ(run.shown.size(), static_cast<size_t>(c.messages.size()));
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(run.shown[i].kind, "message");
            EXPECT_TRUE(run.shown[i].text.startsWith(c.messages[i])) << run.shown[i].text.toStdString();
        }
        if (!c.messages.isEmpty()) {
            EXPECT_TRUE(run.shown.back().text.contains("Unable to complete network request"))
                << run.shown.back().text.toStdString();
        }
    }
}

} // namespace
