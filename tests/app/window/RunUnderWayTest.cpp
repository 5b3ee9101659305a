// While an update runs, the window keeps handling input in the transfer's work events: a
// second command does nothing, and closing the window stops the transfer, lets the run's
// closing steps run and then closes.

#include "app/gui/untMain.h"
#include "db/untDm_UPDATE.h"
#include "support/EnvVar.h"
#include "support/FirebirdTestServer.h"
#include "support/FtpTestServer.h"
#include "support/QtPrinters.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "update/ProcessLauncher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace atualizar;
using namespace atualizar::app;
using namespace atualizar::test;

namespace {

class CountingEnd final : public IProgramEnd {
public:
    void immediate() override { ++count; }
    void ordinaryExit() override { ++count; }
    void terminateApplication() override { ++count; }
    int count = 0;
};

TEST(RunUnderWay, OtherCommandsWaitAndClosingStopsTheTransfer) {
    Sandbox sb;
    FtpTestServer ftp;
    ftp.answerNlstLikeVsftpd(true);
    ftp.throttle(200000);
    ftp.put(QStringLiteral("/contratos/commerce_erp/versaoonline.ini"), "[sistema]\r\nversao=1.0.0.0\r\n");
    ftp.putSized(QStringLiteral("/contratos/commerce_erp/Tessavin_Atualizador.exe"), 4000000);
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    sb.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
    const QByteArray old = "#!/bin/sh\nexit 0\n";
    sb.write(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe"), old);
    sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());

    ScriptedDialogs dialogs;
    update::ProcessLauncher launcher;
    CountingEnd end;
    TfrmMain w(MainWindowServices{dialogs, nullptr, nullptr, &launcher, &end});
    w.show();

    // Once the updater is arriving, press the other commands and close the window, all
    // from inside the transfer's work events.
    bool pressed = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (pressed || w.gauge().position() < 50000)
            return;
        pressed = true;
        w.btnServ1->click();
        w.RzButton2->click();
        w.RzButton3->click();
        w.close();
    });
    poke.start(20);
    w.btnServ1->click(); // returns when the run is over

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join('|').toStdString(); // no question, no error
    EXPECT_EQ(w.btnAtu->text(), QStringLiteral("..."));
    EXPECT_EQ(w.gauge().maximum(), 0);
    EXPECT_EQ(sb.read(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe")), old);
    EXPECT_EQ(end.count, 0);
    EXPECT_EQ(ftp.commands().count(QStringLiteral("CONNECT")), 2); // no second run connected
    QApplication::processEvents();                                 // the queued close
    EXPECT_FALSE(w.isVisible());
}

// A production run against the real FTP server and the real update database, with the
// window's own clients built from the deployment file. The updater it publishes is a script
// that leaves a mark when it runs.
class RunWithDatabase : public FirebirdTest {
protected:
    static constexpr const char* kLocalUpdater = "c:\\qvtutils\\Tessavin_Atualizador.exe";

    void SetUpWithServer() override {
        m_folder = FirebirdTestServer::uniqueFolder();
        m_alias = QStringLiteral("C:\\%1\\qvtUpdate.FDB").arg(m_folder);
        server().createDatabase(m_alias);
        server().exec(m_alias, {QStringLiteral("insert into ATUALIZAR values (1, '00000000')")});
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini"),
                 "[acesso]\r\ndrive=C\r\npasta=" + m_folder.toUtf8() + "\r\n");
        sb.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
        sb.write(QString::fromLatin1(kLocalUpdater), kOldUpdater);
        m_mark = QDir(sb.root()).filePath(QStringLiteral("updater-ran"));
        // Large enough that a data connection can go quiet halfway through it.
        m_newUpdater = "#!/bin/sh\necho ran > '" + QFile::encodeName(m_mark) + "'\n#" + QByteArray(200000, 'x') + "\n";
        ftp.answerNlstLikeVsftpd(true);
        ftp.put(QStringLiteral("/contratos/commerce_erp/versaoonline.ini"), "[sistema]\r\nversao=1.0.0.0\r\n");
        ftp.put(QStringLiteral("/contratos/commerce_erp/Tessavin_Atualizador.exe"), m_newUpdater);
    }

    // The deployment file, then the update database module as start-up makes it.
    void deploy(const QByteArray& deployment) {
        sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), deployment);
        m_db = std::make_unique<db::Tdm_UPDATE>(dialogs);
        ASSERT_TRUE(m_db->DataModuleCreate()) << dialogs.texts().join('|').toStdString();
    }
    MainWindowServices services() { return MainWindowServices{dialogs, nullptr, m_db.get(), &launcher, &end}; }

    QStringList records() const {
        QStringList rows;
        for (const auto& row : server().select(m_alias, QStringLiteral("select codigo, versao from ATUALIZAR")))
            rows.append(row[0].toString() + QLatin1Char('|') + row[1].toString().trimmed());
        return rows;
    }
    // Whether the started updater left its mark, waiting a while for it (it runs detached).
    bool updaterRan(int waitMs) const {
        QElapsedTimer t;
        t.start();
        do {
            if (QFileInfo::exists(m_mark))
                return true;
            QThread::msleep(20);
        } while (t.elapsed() < waitMs);
        return false;
    }

    const QByteArray kOldUpdater = "#!/bin/sh\n# the updater the site had\nexit 0\n";
    Sandbox sb;
    FtpTestServer ftp;
    ScriptedDialogs dialogs;
    update::ProcessLauncher launcher;
    CountingEnd end;
    QString m_folder;
    QString m_alias;
    QString m_mark;
    QByteArray m_newUpdater;
    std::unique_ptr<db::Tdm_UPDATE> m_db;
};

// Esc or the close button acts within a second at any moment of a run: wherever the run
// waits (for a connection, a reply, data, a locked row) and between its steps. Nothing is
// recorded or started, no error box is shown, and the window closes.
TEST_F(RunWithDatabase, ClosingEndsTheRunWithinASecondWhereverItIs) {
    // When the close comes: queued before the run starts, once the server has seen the
    // command at which the run then waits, or once the new updater is in place.
    enum class When { Queued, Reached, OnceTheUpdaterIsReplaced };
    struct Row {
        const char* name;
        std::function<void(FtpTestServer&, const QString& alias)> fault;
        When when;
        bool updaterReplaced;
        const char* reached = nullptr; // the server's log line that begins so, for When::Reached
    };
    // Another session that holds the version row, for the row that needs it.
    std::unique_ptr<db::fb::Connection> holder;
    const std::vector<Row> rows{
        {"before the first connection", [](FtpTestServer&, const QString&) {}, When::Queued, false},
        {"connecting: the greeting held back",
         [](FtpTestServer& srv, const QString&) { srv.stall(QStringLiteral("GREETING")); }, When::Reached, false,
         "CONNECT"},
        {"a reply held back", [](FtpTestServer& srv, const QString&) { srv.stall(QStringLiteral("SIZE")); },
         When::Reached, false, "SIZE "},
        {"the updater's data connection gone quiet",
         [](FtpTestServer& srv, const QString&) { srv.stallRetrieval(50000); }, When::Reached, false,
         "RETR /contratos/commerce_erp/Tessavin_Atualizador.exe"},
        {"the record waiting for a row another session holds",
         [&](FtpTestServer&, const QString& alias) {
             holder = std::make_unique<db::fb::Connection>();
             holder->params() = server().params(alias);
             holder->open();
             db::fb::Query lock(*holder);
             lock.setSql(QStringLiteral("update ATUALIZAR set versao = '99999999'"));
             lock.execSql();
         },
         When::OnceTheUpdaterIsReplaced, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Long time-outs everywhere: only the close can end these waits in time. A module
        // of its own for each row: a close aborts it for good, as it would the program's.
        deploy(ftp.deploymentSections() + "[firebird]\r\ntimeout_bloqueio=60\r\n");
        ftp.clearCommands();
        ftp.clearFaults();
        ftp.answerNlstLikeVsftpd(true);
        sb.write(QString::fromLatin1(kLocalUpdater), kOldUpdater);
        row.fault(ftp, m_alias);
        const size_t shownBefore = dialogs.shown().size();
        const int endsBefore = end.count;

        TfrmMain w(services());
        w.show();
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> closedAt;
        const auto closeNow = [&] {
            if (closedAt)
                return;
            closedAt = clock.elapsed();
            w.close();
        };
        QTimer poke;
        QObject::connect(&poke, &QTimer::timeout, [&] {
            const bool due = row.when == When::Reached
                                 ? !ftp.commands()
                                        .filter(QRegularExpression(
                                            QLatin1Char('^') + QRegularExpression::escape(QLatin1String(row.reached))))
                                        .isEmpty()
                                 : sb.read(QString::fromLatin1(kLocalUpdater)) == m_newUpdater && clock.elapsed() > 0;
            if (due)
                closeNow();
        });
        if (row.when == When::Queued)
            QTimer::singleShot(0, &w, closeNow);
        else
            poke.start(20);
        w.btnServ1->click(); // returns when the run is over
        const qint64 runEnded = clock.elapsed();
        poke.stop();

        // Each wait here lasts a minute unless the close ends it; the client looks at least
        // once a second. The bound leaves room for a sanitizer build on a busy machine.
        ASSERT_TRUE(closedAt.has_value());
        EXPECT_LT(runEnded - *closedAt, 3000) << "closed at " << *closedAt << " ms, run ended at " << runEnded;
        EXPECT_EQ(dialogs.shown().size(), shownBefore) << dialogs.texts().join('|').toStdString();
        EXPECT_EQ(sb.read(QString::fromLatin1(kLocalUpdater)), row.updaterReplaced ? m_newUpdater : kOldUpdater);
        if (holder) {
            holder->rollback();
            holder.reset();
        }
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|00000000")});
        EXPECT_EQ(end.count, endsBefore);
        EXPECT_FALSE(updaterRan(300));
        if (row.when == When::Queued) {
            EXPECT_EQ(ftp.commands().count(QStringLiteral("CONNECT")), 0) << "a close before the run connects";
        }
        QApplication::processEvents(); // the queued close
        EXPECT_FALSE(w.isVisible());
    }
}

// What a site's deployment or environment may hold that the production run lives with.
TEST_F(RunWithDatabase, AProductionRunWorksWith) {
    const QByteArray dead = "http://127.0.0.1:" + QByteArray::number(FtpTestServer::closedPort());
    struct Row {
        const char* name;
        QStringList withoutSections;
        std::vector<const char*> proxyVariables;
    };
    const std::vector<Row> rows{
        // The second connection uses the same server and account as IdFTP_MasterWEB.
        {"no [IdFTP_Contabo1] section", {QStringLiteral("IdFTP_Contabo1")}, {}},
        {"proxy variables naming a dead address",
         {},
         {"all_proxy", "ALL_PROXY", "ftp_proxy", "FTP_PROXY", "http_proxy", "https_proxy"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(m_mark);
        server().exec(m_alias, {QStringLiteral("update ATUALIZAR set versao = '00000000'")});
        ftp.clearCommands();
        std::vector<std::unique_ptr<EnvVar>> env;
        for (const char* name : row.proxyVariables)
            env.push_back(std::make_unique<EnvVar>(name, dead));
        deploy(ftp.deploymentSections(row.withoutSections));
        const size_t shownBefore = dialogs.shown().size();
        const int endsBefore = end.count;

        TfrmMain w(services());
        w.show();
        w.btnServ1->click();

        EXPECT_EQ(dialogs.shown().size(), shownBefore) << dialogs.texts().join('|').toStdString();
        EXPECT_EQ(ftp.commands().count(QStringLiteral("CONNECT")), 2); // IdFTP_MasterWEB and IdFTP_Contabo1
        EXPECT_EQ(sb.read(QString::fromLatin1(kLocalUpdater)), m_newUpdater);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|01000000")});
        EXPECT_TRUE(updaterRan(5000));
        EXPECT_EQ(end.count, endsBefore + 1);
    }
}

// A run that cannot work says so in the box with a plain first line of what to do and the
// support's address, before the technical line; what the deployment file lacks is said
// before anything is touched or connected.
TEST_F(RunWithDatabase, AFailedRunOpensItsMessageWithWhatToDo) {
    const QString ini = QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini");
    const QString settings =
        QStringLiteral("A configuração desta instalação está incompleta ou errada; chame o técnico."
                       "\r\nSe continuar, avise o suporte: suporte@brastovane.com.br\r\n"
                       "O arquivo de configuração não permite a atualização:\n- ");
    struct Row {
        const char* name;
        std::function<QByteArray()> deployment; // empty bytes: no file at all
        QString shown;   // the box's text, up to its technical part (either login may fail first)
        bool runStarted; // the run kept its rollback copy, then failed
    };
    const std::vector<Row> rows{
        {"no deployment file", [] { return QByteArray(); },
         settings + QStringLiteral("o arquivo de configuração c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não foi "
                                   "encontrado (procurado em \"%1\")")
                        .arg(sb.at(ini)),
         false},
        {"empty section of the run", [] { return QByteArray("[IdFTP_MasterWEB]\r\n"); },
         settings +
             QStringLiteral("host vazio em [IdFTP_MasterWEB] do arquivo c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"),
         false},
        {"server down",
         [this] {
             return ftp.deploymentSections().replace("porta=" + QByteArray::number(ftp.port()),
                                                     "porta=" + QByteArray::number(FtpTestServer::closedPort())) +
                    "[suporte]\r\nemail=loja@exemplo.com.br\r\n";
         },
         QStringLiteral("Sem conexão com o servidor de atualização. Verifique a internet e tente de novo.\r\nSe "
                        "continuar, avise o suporte: loja@exemplo.com.br\r\nIdFTP_"),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ftp.clearCommands();
        const QByteArray deployment = row.deployment();
        deploy(deployment);
        if (deployment.isEmpty())
            QFile::remove(sb.at(ini));
        const size_t shownBefore = dialogs.shown().size();

        TfrmMain w(services());
        w.show();
        w.btnServ1->click();

        ASSERT_EQ(dialogs.shown().size(), shownBefore + 1) << dialogs.texts().join('|').toStdString();
        const QString& shown = dialogs.shown().back().text;
        EXPECT_TRUE(shown.startsWith(row.shown)) << shown.toStdString();
        EXPECT_FALSE(ftp.commands().contains(QStringLiteral("CONNECT")));
        EXPECT_EQ(sb.read(QString::fromLatin1(kLocalUpdater)), kOldUpdater);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|00000000")});
        EXPECT_EQ(sb.exists(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2")), row.runStarted);
        EXPECT_EQ(end.count, 0);
    }
}

} // namespace
