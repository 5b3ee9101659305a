/*
 * Checks the Firebird access layer in two stages: functions that only turn text into other text,
 * then Connection and Query against a test server. The first stage needs no database and covers
 * named parameters, connection settings and the Windows-1252 encoding. In the second,
 * SetUpWithServer creates a database for the test under an alias. Tests on stored data write
 * through the layer and read back through the server helper, which gets the alias and not the
 * connection, so uncommitted rows do not count.
 */
#include "db/Firebird.h"

#include "support/FirebirdTestServer.h"

#include <gtest/gtest.h>

using namespace atualizar;
using db::fb::Connection;
using db::fb::FirebirdError;
using db::fb::Query;

namespace {

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
// `names` lists the parameters in order of occurrence, repeats included.
struct PositionalCase {
    const char* name;
    const char* sql;
    const char* positional;
    QStringList names;
};

void PrintTo(const PositionalCase& c, std::ostream* os) {
    *os << c.name;
}

class ToPositional : public ::testing::TestWithParam<PositionalCase> {};

TEST_P(ToPositional, ReplacesOnlyRealParameters) {
    const auto& c = GetParam();
    const auto out = db::fb::toPositional(QString::fromUtf8(c.sql));
    EXPECT_EQ(out.sql.toStdString(), c.positional);
    EXPECT_EQ(out.names, c.names);
}

// The scanner has to know where literals, quoted names and comments end. In "in_string" the
// doubled quote in 'it''s :y' does not close the literal, so :y stays and only :z becomes a
// question mark. "repeated" yields one entry per occurrence, since question marks bind by
// position. In "lone_colon" a digit cannot start a name, and the second colon lies in a literal
// that is never closed.
INSTANTIATE_TEST_SUITE_P(
    Sql, ToPositional,
    ::testing::Values(
        PositionalCase{"two",
                       "insert into t (a, b) values (:codigo, :versao)",
                       "insert into t (a, b) values (?, ?)",
                       {"codigo", "versao"}},
        PositionalCase{"repeated", "select :a, :a from x", "select ?, ? from x", {"a", "a"}},
        PositionalCase{"in_string", "select ':x', 'it''s :y', :z from t", "select ':x', 'it''s :y', ? from t", {"z"}},
        PositionalCase{
            "in_quoted_name", "select \"a:b\" from t where c = :c", "select \"a:b\" from t where c = ?", {"c"}},
        PositionalCase{"in_comments",
                       "select 1 -- :x\n/* :y */ from t where a = :a",
                       "select 1 -- :x\n/* :y */ from t where a = ?",
                       {"a"}},
        PositionalCase{"name_chars", "update t set v = :v_1$ where 1=1", "update t set v = ? where 1=1", {"v_1$"}},
        PositionalCase{"lone_colon", "select a :1, ': from t", "select a :1, ': from t", {}},
        PositionalCase{"unterminated", "select 'abc :x", "select 'abc :x", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys match without regard to case, as DataBase and database show. The port is written only when
// given: db.example with port 3051 becomes db.example/3051 before the colon and path, while
// localhost without one stays plain.
TEST(ConnectParams, MapOntoTheClientConnectionString) {
    struct Case {
        QStringList lines;
        QString target;
    } cases[] = {
        {{"Server=db.example", "Port=3051", "DataBase=C:\\X\\A.FDB"}, "db.example/3051:C:\\X\\A.FDB"},
        {{"server=localhost", "database=C:\\X\\A.FDB"}, "localhost:C:\\X\\A.FDB"},
        // No host would mean embedded access, past the server and its passwords.
        {{"Server=", "Database=C:\\A.FDB"}, "127.0.0.1:C:\\A.FDB"},
        {{"Database=C:\\A.FDB", "Protocol=TCPIP", "DriverID=FB", "ExtendedMetadata=True"}, "127.0.0.1:C:\\A.FDB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::fb::connectionString(db::fb::parseConnectParams(c.lines)), c.target)
            << c.lines.join(u'|').toStdString();

    const auto o =
        db::fb::parseConnectParams({"User_Name=SYSDBA", "Password=a=b", "CharacterSet=WIN1252", "PageSize=16384"});
    EXPECT_EQ(o.user, "SYSDBA");
    // Only the first equals sign separates key from value, so a password may contain one.
    EXPECT_EQ(o.password, "a=b");
    EXPECT_EQ(o.characterSet, "WIN1252");
    EXPECT_EQ(o.pageSize, 16384);

    for (const QStringList& bad : {QStringList{"Server"}, QStringList{"Protocol=XNET"}, QStringList{"DriverID=IB"},
                                   QStringList{"Bogus=1"}, QStringList{"PageSize=big"}})
        EXPECT_THROW(db::fb::parseConnectParams(bad), FirebirdError) << bad.join(u'|').toStdString();
}

TEST(Windows1252, EncodesTheCodePageAndReplacesTheRest) {
    // é, € and Ÿ have a byte of their own in the code page (E9, 80 and 9F); the Cyrillic letter
    // has none and becomes a question mark, still one byte.
    EXPECT_EQ(db::fb::encodeWindows1252(QStringLiteral("aé€ŸЖ")), QByteArray("a\xE9\x80\x9F?"));
}

class FirebirdLayer : public test::FirebirdTest {
protected:
    void SetUpWithServer() override {
        m_alias = QStringLiteral("C:\\%1\\layer.FDB").arg(test::FirebirdTestServer::uniqueFolder());
        server().createDatabase(m_alias);
    }
    QStringList params() const { return server().params(m_alias); }

    QString m_alias;
};

TEST_F(FirebirdLayer, TextAndNumbersRoundTripThroughParameters) {
    Connection c;
    c.params() = params();
    c.open();
    Query q(c);
    const QStringList keys{"15020304", "it's", "a''b", "ação €", ""};
    for (const QString& key : keys) {
        q.setSql("insert into ATUALIZAR (codigo, versao) values (:codigo, :versao)");
        // The SQL says :codigo, so parameter names are matched without regard to case.
        q.setParam("CODIGO", 7);
        q.setParam("versao", key);
        q.execSql();
    }
    q.setSql("insert into ATUALIZAR (codigo, versao) values (:codigo, :versao)");
    // An empty QVariant counts as a value and is stored as NULL; a parameter never set makes
    // execSql throw instead.
    q.setParam("codigo", QVariant());
    q.setParam("versao", QVariant());
    q.execSql();
    c.commit();
    EXPECT_FALSE(c.inTransaction());

    const auto rows = server().select(m_alias, "select codigo, versao from ATUALIZAR order by versao nulls last");
    ASSERT_EQ(rows.size(), 6u);
    QStringList back;
    // Five keys and the NULL row make six, and "nulls last" puts the NULL row at index 5, past
    // this loop. The empty string sorts first, so it was not stored as NULL.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i][0], QVariant(qlonglong(7)));
        back.append(rows[i][1].toString());
    }
    EXPECT_EQ(back, (QStringList{"", "15020304", "a''b", "ação €", "it's"}));
    EXPECT_TRUE(rows[5][0].isNull());
    EXPECT_TRUE(rows[5][1].isNull());
}

TEST_F(FirebirdLayer, OnlyACommitMakesChangesLast) {
    {
        Connection c;
        c.params() = params();
        c.open();
        Query q(c);
        q.setSql("insert into ATUALIZAR (versao) values ('rolled back')");
        q.execSql();
        // Nothing here starts a transaction explicitly; execSql opened it.
        EXPECT_TRUE(c.inTransaction());
        c.rollback();
        q.setSql("insert into ATUALIZAR (versao) values ('closed')");
        q.execSql();
        c.close();
        EXPECT_FALSE(c.connected());
        c.open();
        q.setSql("insert into ATUALIZAR (versao) values ('destroyed')");
        q.execSql();
    }
    // This stands outside the block because the third insert is discarded only when the open
    // connection is destroyed.
    EXPECT_TRUE(server().select(m_alias, "select versao from ATUALIZAR").empty());
}

TEST_F(FirebirdLayer, ErrorsCarryTheClientText) {
    Connection c;
    c.params() = params();
    c.open();
    Query q(c);
    struct Case {
        const char* sql;
        // A piece that spans two lines of the error; NADA is in capitals because Firebird folds
        // unquoted names.
        const char* text;
    } cases[] = {
        {"select x from MISSING_TABLE", "Table unknown\n-MISSING_TABLE"},
        {"select nada from ATUALIZAR", "Column unknown\n-NADA"},
        {"selec 1 from rdb$database", "Token unknown"},
    };
    for (const Case& k : cases) {
        q.setSql(k.sql);
        try {
            q.open();
            ADD_FAILURE() << k.sql << " did not fail";
        } catch (const FirebirdError& e) {
            EXPECT_TRUE(e.text().contains(k.text)) << e.text().toStdString();
        }
    }
    q.setSql("insert into ATUALIZAR (versao) values (:versao)");
    EXPECT_THROW(q.execSql(), FirebirdError) << "a parameter without value";
    q.setParam("versao", QString(21, u'9'));
    try {
        q.execSql();
        ADD_FAILURE() << "a value longer than the column was stored";
    } catch (const FirebirdError& e) {
        EXPECT_TRUE(e.text().contains("string right truncation")) << e.text().toStdString();
    }
    // The connection stays usable after the errors.
    q.setSql("select count(*) from ATUALIZAR");
    q.open();
    // Zero rows also shows that neither failed insert left anything behind.
    EXPECT_EQ(q.rows().at(0).at(0), QVariant(qlonglong(0)));
}

TEST_F(FirebirdLayer, AttachFailuresCarryTheClientText) {
    struct Case {
        const char* name;
        QStringList lines;
        const char* text;
    } cases[] = {
        {"wrong password",
         {"Server=127.0.0.1", QStringLiteral("Port=%1").arg(server().port()), "Database=" + m_alias, "User_Name=SYSDBA",
          "Password=Zq9-secret"},
         "Your user name and password are not defined"},
        {"unknown alias",
         {"Server=127.0.0.1", QStringLiteral("Port=%1").arg(server().port()), "Database=C:\\NOWHERE\\X.FDB",
          "User_Name=SYSDBA", "Password=lanternox"},
         "unavailable database"},
        {"nobody listening",
         {"Server=127.0.0.1", "Port=1", "Database=" + m_alias, "User_Name=SYSDBA", "Password=lanternox"},
         "Unable to complete network request to host \"127.0.0.1\""},
    };
    for (const Case& c : cases) {
        Connection connection;
        connection.params() = c.lines;
        try {
            connection.open();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const FirebirdError& e) {
            EXPECT_TRUE(e.text().contains(c.text)) << c.name << ": " << e.text().toStdString();
            // The database module puts this error text in a message to the user, so no password
            // may appear in it.
            EXPECT_FALSE(e.text().contains("Zq9-secret") || e.text().contains("lanternox")) << c.name;
        }
        EXPECT_FALSE(connection.connected()) << c.name;
    }
}

} // namespace
