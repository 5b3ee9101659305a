/*
 * Checks the ERP database module from its helper functions up to a live connection. The helpers
 * decide the password and host to connect with and word the failure message; they are tested with
 * plain strings. The module tests write a connection file into a sandbox, call DataModuleCreate,
 * and compare the parameter lines it built with the expected ones. A failed connection must leave
 * the module disconnected with exactly one message shown. FormClose ends the life of a connection
 * and has to commit open work first.
 */
#include "db/untDm.h"

#include "support/FirebirdTestServer.h"
#include "support/RowName.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

using namespace atualizar;
using db::Tdm;

namespace {

// The first 34 characters of the stored text are the alphabet and up to ten more are the coded
// password. Each coded character is replaced according to its position in the alphabet: 1 gives a
// space, 2 to 24 give A to W, and 25 to 34 give 0 to 9. So "abxy7", at positions 1, 2, 24, 25 and
// 34, decodes to " AW09". Text of 34 characters or fewer has no coded part and gives an empty
// password.
TEST(DecodePassword, MapsPositionsInTheAlphabet) {
    // 34 distinct characters: 'a' is position 1, 'b' 2 ... 'x' 24, 'y' 25 ... '7' 34.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234567");
    ASSERT_EQ(alphabet.size(), 34);
    struct Case {
        const char* name;
        QString stored;
        QString decoded;
    } cases[] = {
        {"each range", alphabet + "abxy7", " AW09"},
        {"ten characters", alphabet + "bcdefghijk", "ABCDEFGHIJ"},
        {"after the 44th ignored", alphabet + "bcdefghijkl", "ABCDEFGHIJ"},
        {"absent dropped", alphabet + "bZ!c", "AB"},
        {"thirty-four or fewer", alphabet, ""},
        {"short", "lanternox", ""},
        {"empty", "", ""},
        // A character repeated in the alphabet decodes by its first position.
        {"repeated", "aacdefghijklmnopqrstuvwxyz01234567" + QStringLiteral("a"), " "},
        {"thirty-five", alphabet + "y", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::DecodePassword(c.stored), c.decoded) << c.name;
}

// "pass_bd" is plain text when empty (the configured password then), the fixed default or
// the configured [firebird] senha; anything else is coded.
struct PasswordRow {
    const char* name;
    QString stored;
    QString configured;
    QString password;
};

class ErpPassword : public testing::TestWithParam<PasswordRow> {};

TEST_P(ErpPassword, IsPlainOrDecoded) {
    const PasswordRow& row = GetParam();
    EXPECT_EQ(db::ErpPassword(row.stored, row.configured), row.password);
}

const QString kAlphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234567");

// Both plain-text comparisons respect case. A default typed in capitals therefore counts as coded,
// and as it is shorter than the alphabet it decodes to an empty password. The fixed default stays
// plain even when another password is configured. In the coded row, "bcdy" follows the alphabet at
// positions 2, 3, 4 and 25, which gives ABC0.
INSTANTIATE_TEST_SUITE_P(Rows, ErpPassword,
                         testing::Values(PasswordRow{"empty_gives_the_default", "", "lanternox", "lanternox"},
                                         PasswordRow{"empty_gives_the_configured", "", "Segredo9", "Segredo9"},
                                         PasswordRow{"fixed_default_stays_plain", "lanternox", "Segredo9", "lanternox"},
                                         PasswordRow{"configured_stays_plain", "Segredo9", "Segredo9", "Segredo9"},
                                         // A configured password that looks coded is still taken as it is.
                                         PasswordRow{"configured_long_stays_plain", kAlphabet + "bcdy",
                                                     kAlphabet + "bcdy", kAlphabet + "bcdy"},
                                         PasswordRow{"coded_is_decoded", kAlphabet + "bcdy", "lanternox", "ABC0"},
                                         PasswordRow{"default_in_capitals_is_coded", "LANTERNOX", "lanternox", ""},
                                         PasswordRow{"configured_in_other_case_is_coded", "segredo9", "Segredo9", ""}),
                         test::RowName());

// The whole string is compared, without regard to case but without trimming: " localhost" with its
// leading space is passed on unchanged.
TEST(NormaliseErpHost, ThisMachineBecomesTheLoopbackAddress) {
    const std::pair<QString, QString> cases[] = {
        {"", "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"LocalHost", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"192.168.0.10", "192.168.0.10"},
        {"servidor", "servidor"},
        {" localhost", " localhost"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(db::NormaliseErpHost(in), out) << in.toStdString();
}

// The three arguments land after "Erro: ", after "a PORTA" and in the closing brackets. The
// comparison is exact, so the spaces before some line ends count too.
TEST(ErpConnectionFailureMessage, IsTheFullTextWithCrLf) {
    const QString expected = QStringLiteral(
        "Falha na conexão com o Banco de Dados: \r\n"
        "\r\n"
        "Erro: boom\r\n"
        "\r\n"
        " 1. Se este micro for o servidor do sistema, pode ser que o FIREBIRD tenha sido parado ou desinstalado. \r\n"
        "\r\n"
        " 2. Se este micro for estação do sistema, além da causa (1), pode ser que o IP do servidor não esteja "
        "configurado no arquivo \"C:\\qvtSistemas\\qvtCfgTessavin_COMMERCE_ERP.Ini\", na linha \"HOSTNAME = 'IP do "
        "Servidor' \"\r\n"
        "\r\n"
        " 3. Se este micro for estação do sistema, além das causas anteriores, pode ser que a PORTA 3051 não tenha "
        "sido aberta no FIREWALL do Servidor\r\n"
        "\r\n"
        " 4. Verifique ( ou solicite um técnico ) se os IPs da sua rede estão FIXOS, IPs dinâmicos podem trazer "
        "instabilidade ao sistema\r\n"
        "\r\n"
        " 5. Ainda há o problema com incompatibilidade entre versões do FIREBIRD e INTERBASE, comunique-se com a "
        "Brastovane( suporte@example.test )");
    EXPECT_EQ(db::ErpConnectionFailureMessage("boom", "3051", "suporte@example.test"), expected);
}

const char* const kErpIni = "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini";

class ErpModule : public test::FirebirdTest {
protected:
    // The folder is kept apart from the alias because the connection file names only the folder;
    // the module must build the same C:\folder\QVTDATAFILE.FDB path itself to find this database.
    // The support address written here is the one that closes the failure message.
    void SetUpWithServer() override {
        m_folder = test::FirebirdTestServer::uniqueFolder();
        m_alias = "C:\\" + m_folder + "\\QVTDATAFILE.FDB";
        server().createDatabase(m_alias);
        m_sandbox.write("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini", "[suporte]\r\nemail=suporte@example.test\r\n");
    }

    void writeErpIni(const QString& acesso) const { m_sandbox.write(kErpIni, ("[acesso]\r\n" + acesso).toUtf8()); }
    QString port() const { return QString::number(server().port()); }

    test::Sandbox m_sandbox;
    QString m_folder;
    QString m_alias;
};

// Every line of the ERP connection file against the real server: the parameter lines the
// module built and what became of the connection.
TEST_F(ErpModule, SettingsReachTheServerAsTheParameterLinesSay) {
    struct Case {
        const char* name;
        QString acesso;      // lines of [acesso]; {F} is the test's folder, {P} the server's port
        QStringList changed; // lines that differ from the defaults with pasta {F} and porta {P}
        const char* failure; // empty: connects; else a piece of the error text in the message
    } cases[] = {
        {"folder and port", "pasta={F}\r\nporta={P}\r\n", {}, ""},
        {"LocalHost", "hostname=LocalHost\r\npasta={F}\r\nporta={P}\r\n", {}, ""},
        {"slashes in the folder", "pasta=\\{F}/\r\nporta={P}\r\n", {}, ""},
        {"default password as is", "pasta={F}\r\nporta={P}\r\npass_bd=lanternox\r\n", {}, ""},
        {"empty password key", "pasta={F}\r\nporta={P}\r\npass_bd=\r\n", {}, ""},
        {"default password in capitals is coded",
         "pasta={F}\r\nporta={P}\r\npass_bd=LANTERNOX\r\n",
         {"Password="},
         "Your user name and password are not defined"},
        {"coded password",
         "pasta={F}\r\nporta={P}\r\npass_bd=abcdefghijklmnopqrstuvwxyz01234567bcdy\r\n",
         {"Password=ABC0"},
         "Your user name and password are not defined"},
        {"empty folder", "pasta=\r\nporta={P}\r\n", {"DataBase=C:\\\\QVTDATAFILE.FDB"}, "unavailable database"},
        {"another file name",
         "pasta={F}\r\nnomebd=OUTRO\r\nporta={P}\r\n",
         {"DataBase=C:\\{F}\\OUTRO.FDB"},
         "unavailable database"},
        {"nobody on the port", "pasta={F}\r\nporta=1\r\n", {"Port=1"}, "Unable to complete network request to host"},
        {"another host kept",
         "hostname=127.0.0.2\r\npasta={F}\r\nporta={P}\r\n",
         {"Server=127.0.0.2"},
         "Unable to complete network request to host \"127.0.0.2\""},
        {"another user",
         "pasta={F}\r\nporta={P}\r\nuser_bd=NOBODY\r\n",
         {"User_Name=NOBODY"},
         "Your user name and password are not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is taken by value because QString::replace changes it in place.
        auto fill = [&](QString s) { return s.replace("{F}", m_folder).replace("{P}", port()); };
        writeErpIni(fill(c.acesso));
        QStringList expected{"Server=127.0.0.1", "DataBase=C:\\" + m_folder + "\\QVTDATAFILE.FDB",
                             "User_Name=SYSDBA", "Password=lanternox",
                             "Port=" + port(),   "Protocol=TCPIP",
                             "DriverID=FB",      "CharacterSet=WIN1252",
                             "PageSize=16384"};
        // The name is cut after the equals sign, so "Port=1" yields "Port=" and replaces only that
        // line. A name absent from the defaults would change nothing.
        for (const QString& line : c.changed) {
            const QString filled = fill(line);
            const QString name = filled.left(filled.indexOf('=') + 1);
            for (QString& e : expected) {
                if (e.startsWith(name))
                    e = filled;
            }
        }

        // Fresh for each case, so the message count starts at zero, and declared before the module
        // that shows its messages through it.
        test::ScriptedDialogs dialogs;
        Tdm dm(dialogs);
        dm.DataModuleCreate();
        // The lines are compared in order and before the outcome is looked at, so failed
        // connections are covered too.
        EXPECT_EQ(dm.Params(), expected);
        if (*c.failure == '\0') {
            EXPECT_TRUE(dm.Connected());
            // The text after << is evaluated only when the check fails, so the index is not used
            // on an empty list.
            EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown()[0].text.toStdString();
            continue;
        }
        EXPECT_FALSE(dm.Connected());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        const QString& text = dialogs.shown()[0].text;
        EXPECT_EQ(dialogs.shown()[0].kind, test::ScriptedDialogs::Kind::Message);
        EXPECT_TRUE(text.startsWith("Falha na conexão com o Banco de Dados: \r\n\r\nErro: ")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.failure)) << text.toStdString();
        // Element 4 is the Port line and mid(5) drops "Port=": "Port=1" gives "a PORTA 1 não tenha
        // sido aberta".
        const QString portLine = "a PORTA " + expected[4].mid(5) + " não tenha sido aberta";
        EXPECT_TRUE(text.contains(portLine)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("Brastovane( suporte@example.test )"));
        EXPECT_FALSE(text.contains("lanternox"));
    }
}

TEST_F(ErpModule, MissingDatabaseFileShowsTheServerText) {
    const QString folder = test::FirebirdTestServer::uniqueFolder();
    // The alias is declared but its file is not there, so the server reports a failed open rather
    // than the "unavailable database" of an undeclared alias.
    server().addAlias("C:\\" + folder + "\\QVTDATAFILE.FDB", server().unusedFile("QVTDATAFILE.FDB"));
    writeErpIni("pasta=" + folder + "\r\nporta=" + port() + "\r\n");
    test::ScriptedDialogs dialogs;
    Tdm dm(dialogs);
    dm.DataModuleCreate();
    EXPECT_FALSE(dm.Connected());
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts()[0].contains("I/O error during \"open\" operation for file"))
        << dialogs.texts()[0].toStdString();
}

// SetUpWithServer does not write the connection file, so the module finds none. On a port other
// than 3050 only the lines are checked, because the default port then does not lead to the test
// server.
TEST_F(ErpModule, WithoutTheConnectionFileAllDefaultsApply) {
    test::ScriptedDialogs dialogs;
    Tdm dm(dialogs);
    dm.DataModuleCreate();
    EXPECT_EQ(dm.Params(), (QStringList{"Server=127.0.0.1", "DataBase=C:\\QVTDADOS\\QVTDATAFILE.FDB",
                                        "User_Name=SYSDBA", "Password=lanternox", "Port=3050", "Protocol=TCPIP",
                                        "DriverID=FB", "CharacterSet=WIN1252", "PageSize=16384"}));
    // The test server declares C:\QVTDADOS\QVTDATAFILE.FDB, so on the standard port this connects.
    if (server().port() == 3050) {
        EXPECT_TRUE(dm.Connected()) << dialogs.texts().join("\n").toStdString();
    }
}

TEST_F(ErpModule, CloseCommitsAndDisconnects) {
    writeErpIni("pasta=" + m_folder + "\r\nporta=" + port() + "\r\n");
    test::ScriptedDialogs dialogs;
    Tdm dm(dialogs);
    dm.DataModuleCreate();
    ASSERT_TRUE(dm.Connected()) << dialogs.texts().join("\n").toStdString();
    db::fb::Query q(dm.Connection());
    q.setSql("insert into ATUALIZAR (versao) values ('open work')");
    q.execSql();
    // Without open work here, the row count after closing would say nothing about FormClose.
    ASSERT_TRUE(dm.Connection().inTransaction());

    dm.FormClose();
    EXPECT_FALSE(dm.Connected());
    // Connection::close alone discards uncommitted work, so finding the row shows that FormClose
    // committed before it disconnected.
    EXPECT_EQ(server().select(m_alias, "select versao from ATUALIZAR").size(), 1u);
    dm.FormClose(); // closed already: nothing to commit, nothing to disconnect
    dm.DataModuleDestroy();
    EXPECT_TRUE(dialogs.shown().empty());
}

} // namespace
