#pragma once

// The private Firebird 3 server that scripts/test.sh starts with scripts/firebird-server.sh
// (127.0.0.1, SYSDBA / lanternox). Tests that need it use FirebirdTest as their fixture:
// when no server runs, every such test fails with the reason, it never skips.
//
// Each test makes its own databases so tests can run in parallel: uniqueFolder() gives a
// folder name no other test uses, createDatabase() a fresh database with an empty
// ATUALIZAR (codigo INTEGER, versao VARCHAR(20)) reached through a server path such as
// "C:\T1234_1718000000000_5\qvtUpdate.FDB". Aliases can be added at any time (the server
// re-reads its databases.conf); they are matched with their case as written.
//
// Run by hand: scripts/firebird-server.sh start /tmp/fb && . /tmp/fb/env.sh, run the tests,
// then bash /tmp/fb/stop.sh.

#include "db/Firebird.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace atualizar::test {

class FirebirdTestServer final {
public:
    static constexpr const char* kUser = "SYSDBA";
    static constexpr const char* kPassword = "lanternox";

    // Why no server can be used (the start error of scripts/test.sh, or no server was
    // started at all); empty when one runs.
    static QString unavailableReason();
    // The running server. Throws std::runtime_error with unavailableReason() when none.
    static const FirebirdTestServer& get();

    QString dir() const { return m_dir; }
    int port() const { return m_port; }

    // "T<pid>_<n>": a folder name unique to this call, for aliases "C:\<folder>\...".
    static QString uniqueFolder();
    // A fresh database at a new file under the server's data folder, reached by `alias`
    // (a server path such as "C:\X\qvtUpdate.FDB"). Returns the file. Throws
    // std::runtime_error with the script's output on failure.
    QString createDatabase(const QString& alias) const;
    // A new folder (uniqueFolder()) holding fresh copies of both databases the program
    // opens: "C:\<folder>\QVTDATAFILE.FDB" (ERP) and "C:\<folder>\qvtUpdate.FDB" (update).
    // Returns the folder's name. Throws as createDatabase().
    QString createProgramDatabases() const;
    // Makes `alias` reach `file` (which need not exist). Throws std::runtime_error.
    void addAlias(const QString& alias, const QString& file) const;
    // A file path under the server's data folder that no database uses.
    QString unusedFile(const QString& name) const;

    // The parameter lines of a SYSDBA connection to `database` on this server.
    QStringList params(const QString& database) const;
    // Runs statements on `database` in one transaction and commits.
    void exec(const QString& database, const QStringList& statements) const;
    // The rows of a SELECT on `database`.
    std::vector<std::vector<QVariant>> select(const QString& database, const QString& sql) const;

private:
    void runScript(const QStringList& args) const;

    QString m_dir;
    int m_port = 3050;
};

// Fixture of every test that needs the server: fails the test with the reason when none
// runs; otherwise runs SetUpWithServer(), the derived fixtures' own set-up.
class FirebirdTest : public ::testing::Test {
protected:
    void SetUp() final;
    virtual void SetUpWithServer() {}
    const FirebirdTestServer& server() const { return FirebirdTestServer::get(); }
};

} // namespace atualizar::test
