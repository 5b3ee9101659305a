#include "support/FirebirdTestServer.h"

#include "support/Host.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <stdexcept>

namespace atualizar::test {

namespace {

const char* const kScript = ATUALIZAR_SOURCE_DIR "/scripts/firebird-server.sh";

} // namespace

QString FirebirdTestServer::unavailableReason() {
    // The start error is tested first, so that a server that failed to start is reported with its
    // cause and not as one that nobody started.
    const QString error = qEnvironmentVariable("ATUALIZAR_TEST_FIREBIRD_ERROR");
    if (!error.isEmpty())
        return QStringLiteral("the Firebird test server did not start: ") + error;
    const QString dir = qEnvironmentVariable("ATUALIZAR_TEST_FIREBIRD_DIR");
    if (dir.isEmpty())
        return QStringLiteral("no Firebird test server: run scripts/test.sh, or start one with "
                              "scripts/firebird-server.sh start DIR and source DIR/env.sh");
    if (!QFileInfo::exists(dir + QStringLiteral("/pid")))
        return QStringLiteral("the Firebird test server of %1 is not running").arg(dir);
    return {};
}

const FirebirdTestServer& FirebirdTestServer::get() {
    // A static local is built once even when threads race here. When the lambda throws, the static
    // stays unbuilt, and the next call checks the environment again.
    static const FirebirdTestServer server = [] {
        const QString reason = unavailableReason();
        if (!reason.isEmpty())
            throw std::runtime_error(reason.toStdString());
        FirebirdTestServer s;
        s.m_dir = qEnvironmentVariable("ATUALIZAR_TEST_FIREBIRD_DIR");
        bool ok = false;
        const int port = qEnvironmentVariableIntValue("ATUALIZAR_TEST_FIREBIRD_PORT", &ok);
        s.m_port = ok ? port : 3050;
        return s;
    }();
    return server;
}

QString FirebirdTestServer::uniqueFolder() {
    static QAtomicInt counter;
    // One server serves every test program of a test command (the ASan and the TSan run
    // alike, the Windows suites), and a process id tells no program from another: the system
    // hands one out again once its process has ended, and the suites under Wine, each with a
    // wineserver of its own, all have the same few ids and start in the same millisecond. A
    // random number drawn once per process tells them apart.
    static const quint64 processKey = QRandomGenerator::system()->generate64();
    return QStringLiteral("T%1_%2_%3")
        .arg(QCoreApplication::applicationPid())
        .arg(processKey, 16, 16, QLatin1Char('0'))
        .arg(counter.fetchAndAddRelaxed(1) + 1);
}

void FirebirdTestServer::runScript(const QStringList& args) const {
    // The server's folder and files are host paths (the script's own), also under Wine.
    const HostRun run = runOnHost(QStringLiteral("bash"), QStringList{QString::fromUtf8(kScript)} + args, 60000);
    if (!run.ok())
        throw std::runtime_error("firebird-server.sh " + args.join(u' ').toStdString() + ": " +
                                 (run.failure + QString::fromUtf8(run.output)).toStdString());
}

QString FirebirdTestServer::unusedFile(const QString& name) const {
    return m_dir + QStringLiteral("/data/") + uniqueFolder() + QLatin1Char('/') + name;
}

QString FirebirdTestServer::createProgramDatabases() const {
    const QString folder = uniqueFolder();
    // The two aliases share this folder name, but each database file lies in a folder of its own,
    // since createDatabase() asks for a new path each time.
    createDatabase(QStringLiteral("C:\\") + folder + QStringLiteral("\\QVTDATAFILE.FDB"));
    createDatabase(QStringLiteral("C:\\") + folder + QStringLiteral("\\qvtUpdate.FDB"));
    return folder;
}

QString FirebirdTestServer::createDatabase(const QString& alias) const {
    const QString file = unusedFile(QStringLiteral("db.fdb"));
    runScript({QStringLiteral("create-db"), m_dir, alias, file});
    return file;
}

void FirebirdTestServer::addAlias(const QString& alias, const QString& file) const {
    runScript({QStringLiteral("add-alias"), m_dir, alias, file});
}

QStringList FirebirdTestServer::params(const QString& database) const {
    return {QStringLiteral("Server=127.0.0.1"),
            QStringLiteral("Port=%1").arg(m_port),
            QStringLiteral("Database=") + database,
            QStringLiteral("User_Name=") + QString::fromLatin1(kUser),
            QStringLiteral("Password=") + QString::fromLatin1(kPassword),
            QStringLiteral("CharacterSet=WIN1252")};
}

void FirebirdTestServer::exec(const QString& database, const QStringList& statements) const {
    db::fb::Connection connection;
    connection.params() = params(database);
    connection.open();
    db::fb::Query query(connection);
    for (const QString& sql : statements) {
        query.setSql(sql);
        query.execSql();
    }
    // One commit after the last statement: an exception on the way leaves the function before
    // anything is committed here.
    connection.commit();
}

std::vector<std::vector<QVariant>> FirebirdTestServer::select(const QString& database, const QString& sql) const {
    db::fb::Connection connection;
    connection.params() = params(database);
    connection.open();
    db::fb::Query query(connection);
    query.setSql(sql);
    query.open();
    return query.rows();
}

void FirebirdTest::SetUp() {
    const QString reason = FirebirdTestServer::unavailableReason();
    // FAIL() returns from SetUp(), so SetUpWithServer() is not run, and GoogleTest leaves out the
    // test body after a fatal failure here.
    if (!reason.isEmpty())
        FAIL() << reason.toStdString();
    SetUpWithServer();
}

} // namespace atualizar::test
