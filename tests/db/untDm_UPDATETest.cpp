#include "db/untDm_UPDATE.h"

#include "support/FirebirdTestServer.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace atualizar;
using db::Tdm_UPDATE;

namespace {

TEST(LocateUpdateDb, DriveAndFolderGiveServerAndPath) {
    struct Case {
        const char* name;
        QString drive;
        QString folder;
        QString server;
        QString path;
    } cases[] = {
        {"this machine", "C", "QVTDADOS", "Server=localhost", "C:\\QVTDADOS\\qvtUpdate.FDB"},
        {"lower case kept", "c", "QVTDADOS", "Server=localhost", "c:\\QVTDADOS\\qvtUpdate.FDB"},
        {"blanks around", " C\t", "QVTDADOS", "Server=localhost", "C:\\QVTDADOS\\qvtUpdate.FDB"},
        {"workstation", "192.168.0.5:C", "QVTDADOS", "Server=192.168.0.5", "C:\\QVTDADOS\\qvtUpdate.FDB"},
        {"host name and other drive", "servidor:D", "DADOS", "Server=servidor", "C:\\DADOS\\qvtUpdate.FDB"},
        {"first colon", "srv:C:x", "X", "Server=srv", "C:\\X\\qvtUpdate.FDB"},
        {"empty", "", "QVTDADOS", "Server=", "C:\\QVTDADOS\\qvtUpdate.FDB"},
        {"host without colon", "servidor", "QVTDADOS", "Server=", "C:\\QVTDADOS\\qvtUpdate.FDB"},
        {"no folder", "C", "", "Server=localhost", "C:\\\\qvtUpdate.FDB"},
        {"folder used as read", "C", "\\A/B", "Server=localhost", "C:\\\\A/B\\qvtUpdate.FDB"},
    };
    for (const Case& c : cases) {
        const auto location = db::LocateUpdateDb(c.drive, c.folder);
        EXPECT_EQ(location.serverLine, c.server) << c.name;
        EXPECT_EQ(location.databasePath, c.path) << c.name;
    }
}

TEST(UpdateDbFailureMessage, IsTheFullTextWithCrLf) {
    const QString expected = QStringLiteral(
        "Erro ao Conectar Banco de Dados Atualização...\r\n"
        "\r\n"
        " 1. Se este micro for o servidor do sistema, pode ser que o FIREBIRD tenha sido parado ou desinstalado. \r\n"
        "\r\n"
        " 2. Se este micro for estação do sistema, além da causa (1), pode ser que o IP do servidor não está "
        "configurado no arquivo \"C:\\qvtSistemas\\qvtCFGTessavin_xxxx.Ini\", na linha \"DRIVE = IP:C \"\r\n"
        "\r\n"
        " 3. Se este micro for estação do sistema, além das causas anteriores, pode ser que a PORTA 3050 não tenha "
        "sido aberta no FIREWALL do Servidor\r\n"
        "\r\n"
        " 4. Ainda há o problema com incompatibilidade entre versões do FIREBIRD e INTERBASE, comunique-se com a "
        "Brastovane.\r\n"
        "\r\n"
        "\r\n"
        "Conexão: Database=C:\\X\\qvtUpdate.FDB\r\n"
        "Sistema: Tessavin_Commerce_Erp\r\n"
        "\r\n"
        " Mensagem de ERRO: boom");
    EXPECT_EQ(db::UpdateDbFailureMessage("C:\\X\\qvtUpdate.FDB", "Tessavin_Commerce_Erp", "boom"), expected);
}

const char* const kSystemName = "Tessavin_Commerce_Erp";
const char* const kUpdateIni = "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini";

class UpdateModule : public test::FirebirdTest {
protected:
    void SetUpWithServer() override {
        m_folder = test::FirebirdTestServer::uniqueFolder();
        m_alias = "C:\\" + m_folder + "\\qvtUpdate.FDB";
        server().createDatabase(m_alias);
        writeProductIni(kSystemName);
    }

    void writeProductIni(const QString& name) const {
        m_sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", ("[sistema]\r\nnome=" + name + "\r\n").toUtf8());
    }
    void writeUpdateIni(const QString& acesso, const QString& path = kUpdateIni) const {
        m_sandbox.write(path, ("[acesso]\r\n" + acesso).toUtf8());
    }
    // A module connected to this test's database; fails the test when it cannot connect.
    std::unique_ptr<Tdm_UPDATE> connectedModule() {
        writeUpdateIni("drive=C\r\npasta=" + m_folder + "\r\n");
        auto module = std::make_unique<Tdm_UPDATE>(m_dialogs);
        EXPECT_TRUE(module->DataModuleCreate()) << m_dialogs.texts().join("\n").toStdString();
        return module;
    }
    std::vector<std::vector<QVariant>> rows() const {
        return server().select(m_alias, "select codigo, versao from ATUALIZAR order by codigo nulls first, versao");
    }

    test::Sandbox m_sandbox;
    test::ScriptedDialogs m_dialogs;
    QString m_folder;
    QString m_alias;
};

TEST_F(UpdateModule, DriveFormsReachTheServer) {
    struct Case {
        const char* name;
        QString drive;
        QString alias; // the server path the module should reach; {F} is the test's folder
    } cases[] = {
        {"C", "C", "C:\\{F}\\qvtUpdate.FDB"},
        {"lower case", "c", "c:\\{F}\\qvtUpdate.FDB"},
        {"blanks around", "  C ", "C:\\{F}\\qvtUpdate.FDB"},
        {"address and C", "127.0.0.1:C", "C:\\{F}\\qvtUpdate.FDB"},
        // No host named: this machine.
        {"empty", "", "C:\\{F}\\qvtUpdate.FDB"},
        {"host without colon", "servidor", "C:\\{F}\\qvtUpdate.FDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = test::FirebirdTestServer::uniqueFolder();
        const QString alias = QString(c.alias).replace("{F}", folder);
        server().createDatabase(alias);
        writeUpdateIni("drive=" + c.drive + "\r\npasta=" + folder + "\r\n");
        test::ScriptedDialogs dialogs;
        Tdm_UPDATE module(dialogs);
        EXPECT_TRUE(module.DataModuleCreate()) << dialogs.texts().join("\n").toStdString();
        EXPECT_TRUE(module.Connected());
        EXPECT_EQ(module.Params().last(), "Database=" + alias);
    }
}

TEST_F(UpdateModule, TheNineLinesInTheirOrder) {
    writeUpdateIni("drive=127.0.0.1:C\r\npasta=" + m_folder + "\r\n");
    Tdm_UPDATE module(m_dialogs);
    ASSERT_TRUE(module.DataModuleCreate()) << m_dialogs.texts().join("\n").toStdString();
    EXPECT_EQ(module.Params(), (QStringList{"DriverID=FB", "User_Name=sysdba", "Password=lanternox", "Protocol=TCPIP",
                                            "CharacterSet=win1252", "PageSize=8192", "ExtendedMetadata=True",
                                            "Server=127.0.0.1", "Database=" + m_alias}));
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(UpdateModule, FailuresShowTheMessageWithTheServerText) {
    const QString missingFolder = test::FirebirdTestServer::uniqueFolder();
    server().addAlias("C:\\" + missingFolder + "\\qvtUpdate.FDB", server().unusedFile("qvtUpdate.FDB"));
    struct Case {
        const char* name;
        QString systemName;
        QString updateIni;  // [acesso] lines; {F} this test's folder
        QString deployment; // the deployment file
        QString database;   // in the "Conexão: Database=" line
        const char* error;  // a piece of the error text
    } cases[] = {
        {"no folder", kSystemName, "drive=C\r\n", "", "C:\\\\qvtUpdate.FDB", "unavailable database"},
        {"server down", kSystemName, "drive=127.0.0.2:C\r\npasta={F}\r\n", "", "C:\\{F}\\qvtUpdate.FDB",
         "Unable to complete network request to host \"127.0.0.2\""},
        {"wrong password", kSystemName, "drive=C\r\npasta={F}\r\n", "[firebird]\r\nsenha=Zq9-secret\r\n",
         "C:\\{F}\\qvtUpdate.FDB", "Your user name and password are not defined"},
        {"missing file", kSystemName, "drive=C\r\npasta=" + missingFolder + "\r\n", "",
         "C:\\" + missingFolder + "\\qvtUpdate.FDB", "I/O error during \"open\" operation for file"},
        // No product INI file: the configuration file is qvtCfg.Ini and the system is empty.
        {"no system name", "", "", "", "C:\\\\qvtUpdate.FDB", "unavailable database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox sandbox;
        if (!c.systemName.isEmpty())
            sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", ("[sistema]\r\nnome=" + c.systemName + "\r\n").toUtf8());
        const QString iniPath = "c:\\qvtSistemas\\qvtCfg" + c.systemName + ".Ini";
        sandbox.write(iniPath, ("[acesso]\r\n" + QString(c.updateIni).replace("{F}", m_folder)).toUtf8());
        sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini", c.deployment.toUtf8());

        test::ScriptedDialogs dialogs;
        Tdm_UPDATE module(dialogs);
        EXPECT_FALSE(module.DataModuleCreate());
        EXPECT_FALSE(module.Connected());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].kind, test::ScriptedDialogs::Kind::Message);
        const QString& text = dialogs.shown()[0].text;
        const QString tail = "\r\n\r\n\r\nConexão: Database=" + QString(c.database).replace("{F}", m_folder) +
                             "\r\nSistema: " + c.systemName + "\r\n\r\n Mensagem de ERRO: ";
        EXPECT_TRUE(text.startsWith("Erro ao Conectar Banco de Dados Atualização...\r\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(tail)) << text.toStdString();
        EXPECT_TRUE(text.mid(text.indexOf(tail) + tail.size()).contains(c.error)) << text.toStdString();
        EXPECT_FALSE(text.contains("Zq9-secret") || text.contains("lanternox"));
    }
}

TEST_F(UpdateModule, RecordVersionWritesEveryRowInBothForms) {
    using Rows = std::vector<std::vector<QVariant>>;
    const QVariant null;
    struct Case {
        const char* name;
        QStringList seed; // statements run before
        bool withCode;
        QString key;
        Rows expected; // codigo, versao ordered by codigo (nulls first), versao
        QStringList statements;
    } cases[] = {
        {"empty with code",
         {},
         true,
         "15020304",
         {{1LL, "15020304"}},
         {" Select versao from ATUALIZAR ",
          " Insert Into ATUALIZAR ( codigo, versao )              Values   ( :codigo, :versao ) "}},
        {"empty without code",
         {},
         false,
         "15020304",
         {{null, "15020304"}},
         {" Select versao from ATUALIZAR ", " Insert Into ATUALIZAR ( versao )              Values   ( :versao ) "}},
        {"rows with code",
         {"insert into ATUALIZAR values (5, 'a')", "insert into ATUALIZAR values (null, 'b')",
          "insert into ATUALIZAR values (7, 'c')"},
         true,
         "15020304",
         {{1LL, "15020304"}, {1LL, "15020304"}, {1LL, "15020304"}},
         {" Select versao from ATUALIZAR ", " Update ATUALIZAR  Set versao = :versao,     codigo = 1"}},
        {"rows without code",
         {"insert into ATUALIZAR values (5, 'a')", "insert into ATUALIZAR values (null, 'b')"},
         false,
         "03020107",
         {{null, "03020107"}, {5LL, "03020107"}},
         {" Select versao from ATUALIZAR ", " Update ATUALIZAR  Set versao = :versao"}},
        // A key comes from a file on a remote server: quotes are stored, never run.
        {"quote on insert", {}, true, "1' or '1'='1", {{1LL, "1' or '1'='1"}}, {}},
        {"quote on update",
         {"insert into ATUALIZAR values (2, 'a')"},
         false,
         "x',codigo=9--",
         {{2LL, "x',codigo=9--"}},
         {}},
        {"quote with code", {"insert into ATUALIZAR values (2, 'a')"}, true, "''';--", {{1LL, "''';--"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = test::FirebirdTestServer::uniqueFolder();
        m_folder = folder;
        m_alias = "C:\\" + folder + "\\qvtUpdate.FDB";
        server().createDatabase(m_alias);
        if (!c.seed.isEmpty())
            server().exec(m_alias, c.seed);
        auto module = connectedModule();
        ASSERT_TRUE(module->Connected());
        module->RecordVersion(c.key, c.withCode);
        EXPECT_EQ(rows(), c.expected);
        if (!c.statements.isEmpty()) {
            EXPECT_EQ(module->LastStatements(), c.statements);
        }
    }
}

const QString kRecordFailed = "Não foi possível gravar a versão no banco de dados de atualização: ";

TEST_F(UpdateModule, RecordVersionErrorsReachTheCallerAndCommitNothing) {
    auto module = connectedModule();
    ASSERT_TRUE(module->Connected());
    module->RecordVersion("15020304", true);

    // Too long for the column: the update fails, the earlier value stays.
    try {
        module->RecordVersion(QString(25, u'9'), true);
        ADD_FAILURE() << "a key longer than the column was stored";
    } catch (const db::fb::FirebirdError& e) {
        EXPECT_TRUE(e.text().startsWith(kRecordFailed)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains("string right truncation")) << e.text().toStdString();
    }
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020304"}}));

    // The module goes on working after an error.
    module->RecordVersion("15020305", false);
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020305"}}));

    server().exec(m_alias, {"drop table ATUALIZAR"});
    try {
        module->RecordVersion("15020306", true);
        ADD_FAILURE() << "no error without the table";
    } catch (const db::fb::FirebirdError& e) {
        EXPECT_TRUE(e.text().startsWith(kRecordFailed)) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains("Table unknown")) << e.text().toStdString();
    }
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// Every row of ATUALIZAR with every column, led by its RDB$DB_KEY (as text): the same rows,
// not deleted and inserted again, give the same keys.
const QString kWholeRows = "select uuid_to_char(cast(rdb$db_key || x'0000000000000000' as char(16) character set "
                           "octets)) as linha, t.* from ATUALIZAR t order by 1";

// An updater that did not start gets the record back as it was: each row its own values, by
// UPDATE, so a column the program does not know keeps its value; a row the record inserted
// into an empty table goes; no other row is deleted.
TEST_F(UpdateModule, RestoreRecordGivesEachRowItsOwnValuesBack) {
    struct Case {
        const char* name;
        QStringList schema; // run and committed before the rows
        QStringList seed;
        bool withCode;
    } cases[] = {
        {"a column of its own with code",
         {"alter table ATUALIZAR add obs varchar(20) default 'padrao' not null"},
         {"insert into ATUALIZAR (codigo, versao, obs) values (5, '15020304', 'da filial')"},
         true},
        {"a column of its own without code",
         {"alter table ATUALIZAR add obs varchar(20) default 'padrao'"},
         {"insert into ATUALIZAR (codigo, versao, obs) values (null, '15020304', 'da filial')"},
         false},
        {"rows that differ, with code",
         {},
         {"insert into ATUALIZAR values (5, 'a')", "insert into ATUALIZAR values (null, 'b')",
          "insert into ATUALIZAR values (7, null)", "insert into ATUALIZAR values (5, 'a')"},
         true},
        {"rows that differ, without code",
         {"alter table ATUALIZAR add estacoes integer default 0"},
         {"insert into ATUALIZAR (codigo, versao, estacoes) values (5, 'a', 12)",
          "insert into ATUALIZAR (codigo, versao, estacoes) values (null, 'b', null)",
          "insert into ATUALIZAR (codigo, versao, estacoes) values (2, '15020305', 3)"},
         false},
        {"a row that already held the version", {}, {"insert into ATUALIZAR values (3, '15020305')"}, true},
        {"an empty table, with code", {}, {}, true},
        {"an empty table, without code", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder = test::FirebirdTestServer::uniqueFolder();
        m_alias = "C:\\" + m_folder + "\\qvtUpdate.FDB";
        server().createDatabase(m_alias);
        if (!c.schema.isEmpty())
            server().exec(m_alias, c.schema);
        if (!c.seed.isEmpty())
            server().exec(m_alias, c.seed);
        const auto before = server().select(m_alias, kWholeRows);
        auto module = connectedModule();
        ASSERT_TRUE(module->Connected());

        const std::vector<VersionRow> read = module->ReadRecord();
        module->RecordVersion("15020305", c.withCode);
        ASSERT_NE(server().select(m_alias, kWholeRows), before) << "the record changed nothing";
        module->RestoreRecord(read);
        EXPECT_EQ(server().select(m_alias, kWholeRows), before);
    }
}

// The restore puts back only what the record wrote: a row that another connection changed
// after the record keeps that change, and the rows the record left alone are restored.
TEST_F(UpdateModule, RestoreRecordLeavesARowChangedSinceTheRecord) {
    server().exec(m_alias, {"insert into ATUALIZAR values (5, 'a')", "insert into ATUALIZAR values (6, 'b')"});
    auto module = connectedModule();
    ASSERT_TRUE(module->Connected());
    const std::vector<VersionRow> read = module->ReadRecord();
    module->RecordVersion("15020305", true);
    server().exec(m_alias, {"update ATUALIZAR set versao = '16000000' where rdb$db_key = (select first 1 rdb$db_key "
                            "from ATUALIZAR order by rdb$db_key desc)"});
    module->RestoreRecord(read);
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "16000000"}, {5LL, "a"}}));
}

// A restore undoes the record that followed a read, once; without one there is nothing to
// undo, and the error says so instead of changing rows.
TEST_F(UpdateModule, RestoreRecordUndoesOnlyARecordThatFollowedARead) {
    server().exec(m_alias, {"insert into ATUALIZAR values (5, 'a')"});
    auto module = connectedModule();
    ASSERT_TRUE(module->Connected());
    const std::vector<VersionRow> read = module->ReadRecord();
    EXPECT_THROW(module->RestoreRecord(read), db::fb::FirebirdError) << "nothing was recorded yet";

    module->RecordVersion("15020305", true);
    EXPECT_THROW(module->RestoreRecord({}), db::fb::FirebirdError) << "rows that were not read";
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020305"}}));
    module->RestoreRecord(read);
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{5LL, "a"}}));

    module->RecordVersion("15020306", true); // recorded without a read before it
    EXPECT_THROW(module->RestoreRecord(read), db::fb::FirebirdError);
    EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020306"}}));
}

// Stands in for the window during a wait: "handles its messages" and, once `closeAfterMs`
// has passed since start() (when set), is closed, which aborts the module.
class ClosingPump final : public IMessagePump {
public:
    ClosingPump(Tdm_UPDATE& module, std::optional<int> closeAfterMs) : m_module(module), m_closeAfterMs(closeAfterMs) {}
    // The clock starts here: the set-up before the wait is not counted.
    void start() { m_started.restart(); }
    qint64 elapsed() const { return m_started.elapsed(); }
    void processMessages() override {
        ++calls;
        if (m_closeAfterMs && !closedAt && m_started.elapsed() >= *m_closeAfterMs) {
            closedAt = m_started.elapsed();
            m_module.Abort();
        }
    }
    int calls = 0;
    std::optional<qint64> closedAt;

private:
    Tdm_UPDATE& m_module;
    std::optional<int> m_closeAfterMs;
    QElapsedTimer m_started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

// A version row that another session holds locked makes the record wait, but only as long
// as [firebird] timeout_bloqueio says or until the program closes; the window handles its
// messages meanwhile, the error says in Portuguese what failed and why, and nothing changes.
TEST_F(UpdateModule, ALockedRowIsWaitedForOnlySoLong) {
    struct Case {
        const char* name;
        int lockTimeoutS;
        std::optional<int> closeAfterMs;
        db::fb::FirebirdError::Kind kind;
        QString reason; // after "Não foi possível gravar a versão no banco de dados de atualização: "
        // The wait, from the start of the record to its error (for a close: from the close),
        // at least and at most; the bounds leave room for a sanitizer build on a busy
        // machine, and stay below the waits they tell apart (the default 10 s, a minute).
        qint64 minMs, maxMs;
    } cases[] = {
        {"the lock wait runs out", 2, std::nullopt, db::fb::FirebirdError::Kind::Locked,
         "o registro da versão está bloqueado por outra conexão com o banco de dados, que não o liberou em 2 s. "
         "Tente de novo quando ela terminar. (",
         900, 6000},
        {"the window closes during the wait", 60, 400, db::fb::FirebirdError::Kind::Cancelled, "", 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder = test::FirebirdTestServer::uniqueFolder();
        m_alias = "C:\\" + m_folder + "\\qvtUpdate.FDB";
        server().createDatabase(m_alias);
        server().exec(m_alias, {"insert into ATUALIZAR values (1, '15020304')"});
        m_sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini",
                        ("[firebird]\r\ntimeout_bloqueio=" + QString::number(c.lockTimeoutS) + "\r\n").toUtf8());
        auto module = connectedModule();
        ASSERT_TRUE(module->Connected());
        ClosingPump pump(*module, c.closeAfterMs);
        module->setWaitPump(&pump);

        // Another session changes the row and neither commits nor rolls back.
        db::fb::Connection other;
        other.params() = server().params(m_alias);
        other.open();
        db::fb::Query lock(other);
        lock.setSql("update ATUALIZAR set versao = '99999999'");
        lock.execSql();

        pump.start();
        try {
            module->RecordVersion("15020305", true);
            ADD_FAILURE() << "recorded over a locked row";
        } catch (const db::fb::FirebirdError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.text().toStdString();
            EXPECT_TRUE(
                e.text().startsWith("Não foi possível gravar a versão no banco de dados de atualização: " + c.reason))
                << e.text().toStdString();
        }
        const qint64 waited = pump.elapsed() - pump.closedAt.value_or(0);
        EXPECT_GE(waited, c.minMs);
        EXPECT_LE(waited, c.maxMs);
        EXPECT_GT(pump.calls, 5) << "the window must keep handling its messages while the record waits";
        other.rollback();
        EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020304"}}));
        if (c.closeAfterMs) {
            // Closed for good: the next record fails at once.
            EXPECT_THROW(module->RecordVersion("15020305", true), db::fb::FirebirdError);
            EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020304"}}));
        } else {
            // The lock gone, the same module records.
            module->RecordVersion("15020305", true);
            EXPECT_EQ(rows(), (std::vector<std::vector<QVariant>>{{1LL, "15020305"}}));
        }
    }
}

} // namespace
