/*
 * Drives an FTP client against a real FTP server started for each test and checks both ends:
 * results, error texts, events and local files on one side, the server's command log on the other.
 * The fixture joins a server holding one file, a temporary folder, an event log and a client.
 * Faults set on the server stay in force until cleared, so table tests clear them between rows
 * that need different ones. Settings go into a client when it is built and an Abort is permanent,
 * so tests that vary either build clients of their own.
 */
#include "update/sources/FtpClient.h"

#include "FtpEventLog.h"
#include "core/Error.h"
#include "support/ConnectProxy.h"
#include "support/EnvVar.h"
#include "support/FtpTestServer.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace atualizar::update {
namespace {

using test::FtpTestServer;

const QString kUpdater = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
// The stalled-reply rows expect the text "1000 ms" in the error, so this value and those messages
// must change together.
constexpr int kShortReplyTimeoutMs = 1000;

// A file that cannot be opened gives the marker "<missing>" instead of an empty array, so a
// comparison with empty content fails for an absent file and passes for one that exists with no
// bytes.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The client of the production run against a fresh server holding the ERP updater.
class FtpClientTest : public ::testing::Test {
protected:
    // The log is attached before a test can call Connect, so the events of the connection itself
    // are recorded too.
    FtpClientTest() {
        server.put(kUpdater, updater);
        client.setEvents(&events);
    }

    QString local(const QString& name) const { return dir.filePath(name); }
    // Counts control connections, not data connections: a session that lists and retrieves still
    // counts as one.
    qsizetype connections() const { return server.commands().count(QStringLiteral("CONNECT")); }

    // The order of these members matters. The client's initializer reads the server's settings, so
    // the server must come first. Members are destroyed in reverse order, so the client goes
    // first, while the server and the event log it points to still exist.
    FtpTestServer server;
    QTemporaryDir dir;
    // Random content makes a lost, repeated or misplaced block show up in a comparison. The size
    // is tied to numbers elsewhere: the cuts at 100000 and 150000 must fall inside it, two tables
    // spell out 300000, and it exceeds 256 KiB so that one work event cannot cover it.
    const QByteArray updater = test::randomBytes(300000);
    test::FtpEventLog events;
    FtpClient client{QStringLiteral("IdFTP_MasterWEB"), server.settings()};
};

TEST_F(FtpClientTest, RunsListSizeAndGetOverOneControlConnection) {
    client.Connect();
    ASSERT_TRUE(client.Connected());

    // The list starts with an old line to show that List replaces what it is given instead of
    // appending to it.
    QStringList listing{QStringLiteral("linha antiga")};
    client.List(listing, kUpdater);
    EXPECT_EQ(listing, QStringList{QStringLiteral("Tessavin_Atualizador_ERP.exe")});
    EXPECT_EQ(client.Size(kUpdater), updater.size());
    EXPECT_EQ(client.Get(kUpdater, local(QStringLiteral("u.exe"))), updater.size());
    EXPECT_EQ(readFile(local(QStringLiteral("u.exe"))), updater);
    EXPECT_TRUE(client.Connected());

    const QStringList log = server.commands();
    EXPECT_EQ(log.count(QStringLiteral("CONNECT")), 1) << log.join(QLatin1Char('|')).toStdString();
    // A line missing from the log gives -1. The check that NLST is at 0 or later therefore comes
    // first; each later step must then be greater than the one before, which proves both presence
    // and order.
    const auto at = [&](const QString& line) { return log.indexOf(line); };
    EXPECT_GE(at(QStringLiteral("NLST ") + kUpdater), 0);
    EXPECT_GT(at(QStringLiteral("SIZE ") + kUpdater), at(QStringLiteral("NLST ") + kUpdater));
    EXPECT_GT(at(QStringLiteral("RETR ") + kUpdater), at(QStringLiteral("SIZE ") + kUpdater));
    // Get reuses the size the run just asked for instead of asking again.
    EXPECT_EQ(log.count(QStringLiteral("SIZE ") + kUpdater), 1);
    // The log is printed when a check fails, so the password must not stand in it in the clear.
    EXPECT_FALSE(log.contains(QStringLiteral("PASS ") + server.password()));

    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.commands().last(), QStringLiteral("QUIT"));

    // A second Disconnect has no effect at all: no command, no event.
    const QStringList eventsBefore = events.lines;
    const qsizetype commandsBefore = server.commands().size();
    client.Disconnect();
    EXPECT_EQ(events.lines, eventsBefore);
    EXPECT_EQ(server.commands().size(), commandsBefore);
}

// The second Connect ends the first session properly before it opens another: two connections in
// the log but a single QUIT, the one of the session that was replaced.
TEST_F(FtpClientTest, ConnectOnAConnectedClientStartsAFreshSession) {
    client.Connect();
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(connections(), 2);
    EXPECT_EQ(server.commands().count(QStringLiteral("QUIT")), 1);
}

TEST_F(FtpClientTest, NameListsKeepTheServersSpelling) {
    // The two files are put in the opposite order to the one the folder row expects, so that row
    // cannot pass merely because names come back in the order they were added.
    server.put(QStringLiteral("/contratos/commerce_erp/versaoonline.ini"), "x");
    server.put(QStringLiteral("/contratos/commerce_erp/Tessavin_Atualizador.exe"), "y");
    struct Row {
        const char* name;
        bool vsftpd;
        QString path;
        QStringList expected;
    };
    const std::vector<Row> rows{
        {"pyftpdlib answers the base name", false, kUpdater, {QStringLiteral("Tessavin_Atualizador_ERP.exe")}},
        {"vsftpd answers the path as given", true, kUpdater, {kUpdater}},
        {"vsftpd keeps backslashes as given",
         true,
         QStringLiteral("\\contratos\\tessavin_erp\\Tessavin_Atualizador_ERP.exe"),
         {QStringLiteral("\\contratos\\tessavin_erp\\Tessavin_Atualizador_ERP.exe")}},
        {"a folder lists its names in the server's order",
         false,
         QStringLiteral("/contratos/commerce_erp"),
         {QStringLiteral("Tessavin_Atualizador.exe"), QStringLiteral("versaoonline.ini")}},
    };
    client.Connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for each row in both directions, so the reply style of one row does not carry over
        // to the next.
        server.answerNlstLikeVsftpd(row.vsftpd);
        QStringList listing;
        client.List(listing, row.path);
        EXPECT_EQ(listing, row.expected);
        // The path must go out exactly as the caller wrote it, backslashes included.
        EXPECT_EQ(server.commands().last(), QStringLiteral("NLST ") + row.path);
    }
}

// The client does not convert the separators. The log shows SIZE and RETR with the backslashes
// intact, so it is the server that finds the file from such a path.
TEST_F(FtpClientTest, BackslashPathsReachTheFileAsOnAWindowsServer) {
    const QString path = QStringLiteral("\\contratos\\tessavin_erp\\Tessavin_Atualizador_ERP.exe");
    client.Connect();
    EXPECT_EQ(client.Size(path), updater.size());
    client.Get(path, local(QStringLiteral("u.exe")));
    EXPECT_EQ(readFile(local(QStringLiteral("u.exe"))), updater);
    EXPECT_TRUE(server.commands().contains(QStringLiteral("SIZE ") + path));
    EXPECT_TRUE(server.commands().contains(QStringLiteral("RETR ") + path));
}

TEST_F(FtpClientTest, SizeGivesMinusOneForAnyReplyButANumberIn213) {
    struct Row {
        const char* name;
        QString path;
        QString reply; // canned reply to SIZE; empty: the server's own
        qint64 expected;
    };
    // The number is read up to the first character that does not belong to it: "213 77 bytes"
    // gives 77. When no number follows the code, as in "213 desconhecido", the result is -1, the
    // same as for a 550 or a 502.
    const std::vector<Row> rows{
        {"213 with the size", kUpdater, {}, 300000},
        {"213 with text after the number", kUpdater, QStringLiteral("213 77 bytes"), 77},
        {"213 without a number", kUpdater, QStringLiteral("213 desconhecido"), -1},
        {"missing file", QStringLiteral("/contratos/nada.exe"), {}, -1},
        {"550 from a server that hides sizes", kUpdater, QStringLiteral("550 Could not get file size."), -1},
        {"502 from a server without SIZE", kUpdater, QStringLiteral("502 Command not implemented."), -1},
    };
    client.Connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearFaults();
        // Without a canned reply the server answers for itself, which works because the reply of
        // the previous row was cleared just above.
        if (!row.reply.isEmpty())
            server.setReply(QStringLiteral("SIZE"), row.reply);
        EXPECT_EQ(client.Size(row.path), row.expected);
        // An unknown size is an answer, not a failure: nothing is thrown and the session goes on.
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(server.commands().contains(QStringLiteral("SIZE ") + row.path));
    }
    // One connection for all the rows shows that the client did not quietly reconnect after a
    // refused SIZE.
    EXPECT_EQ(connections(), 1);
}

// Each failure names the client, its host, the operation and the server's reply or the
// system's reason, and never the password; Connected tells whether the session survived.
TEST_F(FtpClientTest, FailuresSayWhatFailedWhereAndWhy) {
    // Kept in a variable because it serves twice: one row logs in with it, and every row then
    // checks that it does not appear in the error text.
    const QString badPassword = QStringLiteral("senha-errada-123");
    struct Row {
        const char* name;
        std::function<void(FtpTestServer&, config::FtpSettings&)> setup;
        bool connectFirst;
        std::function<void(FtpClient&)> operation;
        QStringList expected;
        bool connectedAfter;
    };
    const auto list = [](FtpClient& c) {
        QStringList l;
        c.List(l, kUpdater);
    };
    const auto get = [this](FtpClient& c) { c.Get(kUpdater, local(QStringLiteral("falha.exe"))); };
    const auto connect = [](FtpClient& c) { c.Connect(); };
    const std::vector<Row> rows{
        {"connection refused",
         [](FtpTestServer&, config::FtpSettings& s) { s.port = FtpTestServer::closedPort(); },
         false,
         connect,
         {QStringLiteral("conectar"), QStringLiteral("conexão recusada")},
         false},
        {"login refused",
         [&](FtpTestServer&, config::FtpSettings& s) { s.password = badPassword; },
         false,
         connect,
         {QStringLiteral("conectar"), QStringLiteral("usuário ou senha recusados"), QStringLiteral("530")},
         false},
        {"login refused by a server that echoes the password",
         [](FtpTestServer& srv, config::FtpSettings&) {
             // The server puts the password into its own reply. The error must keep the rest of
             // that reply readable and replace just the password, giving "530 Senha ******
             // incorreta."
             srv.setReply(QStringLiteral("PASS"),
                          QStringLiteral("530 Senha ") + srv.password() + QStringLiteral(" incorreta."));
         },
         false,
         connect,
         {QStringLiteral("530 Senha ****** incorreta.")},
         false},
        {"greeting stalled",
         [](FtpTestServer& srv, config::FtpSettings& s) {
             // The greeting comes before any command, so the wait ends inside Connect itself and
             // no session is ever established.
             srv.stall(QStringLiteral("GREETING"));
             s.replyTimeoutMs = kShortReplyTimeoutMs;
         },
         false,
         connect,
         {QStringLiteral("conectar"), QStringLiteral("tempo limite de 1000 ms")},
         false},
        {"reply stalled",
         [](FtpTestServer& srv, config::FtpSettings& s) {
             // A reply that never came leaves the control connection out of step, since it could
             // still arrive and be taken for the answer to a later command. The row therefore
             // expects the client to be disconnected afterwards.
             srv.stall(QStringLiteral("NLST"));
             s.replyTimeoutMs = kShortReplyTimeoutMs;
         },
         true,
         list,
         {QStringLiteral("listar \"") + kUpdater + QStringLiteral("\""), QStringLiteral("tempo limite de 1000 ms")},
         false},
        {"NLST refused",
         [](FtpTestServer& srv, config::FtpSettings&) {
             srv.setReply(QStringLiteral("NLST"), QStringLiteral("550 No files found."));
         },
         true,
         list,
         {QStringLiteral("listar"), QStringLiteral("550 No files found.")},
         true},
        {"RETR refused",
         [](FtpTestServer& srv, config::FtpSettings&) {
             srv.setReply(QStringLiteral("RETR"), QStringLiteral("550 Permission denied."));
         },
         true,
         get,
         {QStringLiteral("baixar \"") + kUpdater, QStringLiteral("550 Permission denied.")},
         true},
        {"data connection closed halfway",
         [](FtpTestServer& srv, config::FtpSettings&) {
             // The data connection breaks after 100000 bytes, but the server still reports it with
             // a 426 on the control connection. The session is intact, so the client must stay
             // connected.
             srv.cutRetrieval(100000, QStringLiteral("426 Connection closed; transfer aborted."));
         },
         true,
         get,
         {QStringLiteral("baixar"), QStringLiteral("426 Connection closed; transfer aborted.")},
         true},
        {"data connection gone quiet",
         [](FtpTestServer& srv, config::FtpSettings& s) {
             // Here the data stops and no reply follows on the control connection. After one
             // second without data the client gives up and drops the session, unlike the row above
             // where the 426 arrives.
             srv.stallRetrieval(100000);
             s.dataTimeoutS = 1;
         },
         true,
         get,
         {QStringLiteral("baixar \"") + kUpdater,
          QStringLiteral("nenhum dado chegou pela conexão de dados em 1 s; a conexão foi encerrada")},
         false},
        // Bytes now and then, never quiet for the data time-out: a trickle ends it all the same.
        {"data connection trickling",
         [](FtpTestServer& srv, config::FtpSettings& s) {
             // Some data keeps arriving, so the check for silence does not end this transfer. The
             // rate stays under the 1 KiB/s named in the expected message, and after 3 s that ends
             // it instead.
             srv.throttle(200);
             s.dataTimeoutS = 3;
         },
         true,
         get,
         {QStringLiteral("baixar \"") + kUpdater,
          QStringLiteral("o servidor enviou menos de 1 KiB/s por 3 s pela conexão de dados")},
         false},
        {"half a file followed by 226",
         [](FtpTestServer& srv, config::FtpSettings&) {
             // The server claims success with 226 after half the file. The reply alone is not
             // enough: 150000 bytes received against a size of 300000 must be reported as
             // incomplete. Since the server did answer, the session survives.
             srv.cutRetrieval(150000, QStringLiteral("226 Transfer complete."));
         },
         true,
         get,
         {QStringLiteral("baixar"), QStringLiteral("incompleta: recebidos 150000 de 300000 bytes")},
         true},
        {"operation without a connection",
         [](FtpTestServer&, config::FtpSettings&) {},
         false,
         get,
         {QStringLiteral("baixar"), QStringLiteral("não está conectado")},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearFaults();
        // A new copy for each row, so a changed port, password or time-out does not reach the next
        // one.
        config::FtpSettings settings = server.settings();
        row.setup(server, settings);
        // Built after the row's setup because that is what alters the settings passed here.
        FtpClient c(QStringLiteral("IdFTP_MasterWEB"), settings);
        // Stands outside the try block, so a login that fails unexpectedly breaks the test instead
        // of passing for the error the row is about.
        if (row.connectFirst)
            c.Connect();
        try {
            row.operation(c);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            const QString text = e.text();
            // The port comes from the row's own settings, not from the server: the refused
            // connection goes to a different port, and the message must name the one actually
            // tried.
            EXPECT_TRUE(text.startsWith(QStringLiteral("IdFTP_MasterWEB (servidor 127.0.0.1:%1)").arg(settings.port)))
                << text.toStdString();
            for (const QString& part : row.expected)
                EXPECT_TRUE(text.contains(part)) << text.toStdString() << "\n  lacks: " << part.toStdString();
            EXPECT_FALSE(text.contains(server.password()) || text.contains(badPassword)) << text.toStdString();
        }
        EXPECT_EQ(c.Connected(), row.connectedAfter);
    }
}

// The target is opened for writing late enough that a refusal cannot empty it. The blocks share
// one target file and run in order: old copy kept, then overwritten by a partial one, then by an
// empty one.
TEST_F(FtpClientTest, LocalFileIsReplacedOnlyWhenDataArrives) {
    const QString target = local(QStringLiteral("u.exe"));
    client.Connect();
    {
        SCOPED_TRACE("a refused retrieval leaves the old copy");
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("copia antiga");
        f.close();
        server.setReply(QStringLiteral("RETR"), QStringLiteral("550 Permission denied."));
        EXPECT_THROW(client.Get(kUpdater, target), Error);
        EXPECT_EQ(readFile(target), QByteArray("copia antiga"));
    }
    {
        SCOPED_TRACE("a broken transfer leaves what arrived");
        server.clearFaults();
        server.cutRetrieval(100000, QStringLiteral("426 Connection closed; transfer aborted."));
        EXPECT_THROW(client.Get(kUpdater, target), Error);
        // Exactly the first 100000 bytes, with nothing left of the old copy and nothing invented
        // after the break.
        EXPECT_EQ(readFile(target), updater.left(100000));
    }
    {
        SCOPED_TRACE("an empty file gives an empty local file");
        server.clearFaults();
        client.Connect();
        server.put(QStringLiteral("/vazio.bin"), {});
        // No data ever arrives for an empty file, so creating or emptying the target cannot depend
        // on a first block. The target held 100000 bytes until now and must end with none.
        EXPECT_EQ(client.Get(QStringLiteral("/vazio.bin"), target), 0);
        EXPECT_TRUE(QFile::exists(target));
        EXPECT_EQ(readFile(target), QByteArray());
    }
    {
        SCOPED_TRACE("a local folder that does not exist");
        // Get does not create missing folders. The failure must come as an IoError that names the
        // local path; an Error of another kind would escape the handler below and fail the test.
        const QString nowhere = local(QStringLiteral("nao/existe/u.exe"));
        try {
            client.Get(kUpdater, nowhere);
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("arquivo local \"") + nowhere)) << e.text().toStdString();
        }
    }
}

TEST_F(FtpClientTest, TransfersRaiseWorkEventsWithTheRunningCount) {
    client.Connect();
    EXPECT_EQ(events.lines,
              (QStringList{test::statusLine(TransferStatus::Connecting), test::statusLine(TransferStatus::Connected)}));

    events.lines.clear();
    client.Get(kUpdater, local(QStringLiteral("u.exe")));
    // The least a successful Get can raise: the transfer status, begin, one work event, end and
    // the ready status. The check also guards the indexing that follows.
    ASSERT_GE(events.lines.size(), 5);
    EXPECT_EQ(events.lines.first(), test::statusLine(TransferStatus::Transfer));
    EXPECT_EQ(events.lines[1], QStringLiteral("begin 0"));
    EXPECT_EQ(events.lines[events.lines.size() - 2], QStringLiteral("end"));
    EXPECT_EQ(events.lines.last(), test::statusLine(TransferStatus::Ready));
    ASSERT_FALSE(events.counts.empty());
    EXPECT_EQ(events.counts.back(), updater.size());
    // Starting from 0 puts the first count under the same limit as the later steps. With 300000
    // bytes and steps of at most 262144, at least two work events are needed.
    qint64 previous = 0;
    for (qint64 count : events.counts) {
        EXPECT_GT(count, previous);
        EXPECT_LE(count - previous, 256 * 1024) << "the gauge must move at least every 256 KiB";
        previous = count;
    }

    // A listing comes in text mode: its line ends arrive as this system writes them (curl
    // makes the server's CRLF an LF on Linux and keeps it on Windows).
#ifdef Q_OS_WIN
    const QString listed = QStringLiteral("work 30");
#else
    // The file name has 28 characters, so one LF makes 29 bytes and a CRLF makes 30.
    const QString listed = QStringLiteral("work 29");
#endif
    events.lines.clear();
    QStringList listing;
    client.List(listing, kUpdater);
    EXPECT_EQ(events.lines, (QStringList{test::statusLine(TransferStatus::Transfer), QStringLiteral("begin 0"), listed,
                                         QStringLiteral("end"), test::statusLine(TransferStatus::Ready)}));

    events.lines.clear();
    server.setReply(QStringLiteral("RETR"), QStringLiteral("550 Permission denied."));
    EXPECT_THROW(client.Get(kUpdater, local(QStringLiteral("u.exe"))), Error);
    // Begin belongs to the arrival of a transfer, not to the request: a window must not open its
    // gauge for a retrieval the server refused.
    EXPECT_FALSE(events.lines.contains(QStringLiteral("begin 0"))) << "no transfer, no work events";

    events.lines.clear();
    server.clearFaults();
    server.cutRetrieval(100000, QStringLiteral("426 Connection closed; transfer aborted."));
    EXPECT_THROW(client.Get(kUpdater, local(QStringLiteral("u.exe"))), Error);
    // Each begin needs its end, or a window would keep its gauge open. The ready status, which
    // closes a successful transfer, does not follow here.
    EXPECT_EQ(events.lines.last(), QStringLiteral("end")) << "work end also when the transfer breaks";
}

// What a window may do inside a work event while the transfer is under way.
TEST_F(FtpClientTest, WorkEventsCanStopTheTransferButNotStartAnother) {
    // The first block comes at once, the rest waits: an Abort from elsewhere lands while
    // no data flows.
    server.throttle(64 * 1024);
    struct Row {
        const char* name;
        std::function<void(FtpClient&)> insideWork;
        QString expected;
    };
    // Declared outside the table so that the lambda of a row can start the thread and the loop can
    // join it.
    std::thread other;
    const std::vector<Row> rows{
        {"Abort", [](FtpClient& c) { c.Abort(); }, QStringLiteral("transferência cancelada")},
        {"Abort from another thread",
         [&](FtpClient& c) {
             // A transfer may raise several work events, but the thread must be started once:
             // assigning to a std::thread that is still joinable ends the program.
             if (!other.joinable())
                 other = std::thread([&c] { c.Abort(); });
         },
         QStringLiteral("transferência cancelada")},
        {"Disconnect", [](FtpClient& c) { c.Disconnect(); }, QStringLiteral("transferência cancelada")},
        {"another operation", [](FtpClient& c) { c.Size(kUpdater); }, QStringLiteral("outra operação")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An Abort is for good: each row has a client of its own.
        FtpClient c{QStringLiteral("IdFTP_MasterWEB"), server.settings()};
        c.setEvents(&events);
        c.Connect();
        // Holds references to the client and row of this pass, so it must be reset before they go
        // out of scope.
        events.duringWork = [&](qint64) { row.insideWork(c); };
        try {
            c.Get(kUpdater, local(QStringLiteral("u.exe")));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(row.expected)) << e.text().toStdString();
        }
        events.duringWork = nullptr;
        // The thread uses this row's client by reference and must finish before that client is
        // destroyed.
        if (other.joinable())
            other.join();
        // A last count short of the full size proves that the transfer stopped early instead of
        // failing after everything had arrived.
        EXPECT_LT(events.counts.back(), updater.size());
        EXPECT_EQ(events.lines.last(), QStringLiteral("end"));
    }
    // Asked from inside the transfer, the Disconnect happened once the transfer was over.
    client.Connect();
    events.duringWork = [&](qint64) { client.Disconnect(); };
    EXPECT_THROW(client.Get(kUpdater, local(QStringLiteral("u.exe"))), Error);
    EXPECT_FALSE(client.Connected());
}

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t, on the steady clock, so a change of the system's time cannot upset
// the limits checked below.
qint64 msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Stands in for the window while a client waits: "handles its messages", and once `after`
// has passed it is closed, which aborts the client.
class ClosingPump final : public IMessagePump {
public:
    ClosingPump(FtpClient& client, std::chrono::milliseconds after) : m_client(client), m_after(after) {}
    // Acts on the first call past the deadline and does nothing afterwards, because closedAt is
    // then set. The time is taken before Abort, so what the test measures includes the Abort
    // itself.
    void processMessages() override {
        if (!closedAt && Clock::now() - m_start >= m_after) {
            closedAt = Clock::now();
            m_client.Abort();
        }
    }
    // Empty until the Abort. A test that finds it empty knows that the client did not call the
    // pump late enough, or at all, while it waited.
    std::optional<Clock::time_point> closedAt;

private:
    FtpClient& m_client;
    std::chrono::milliseconds m_after;
    // The delay counts from construction, so the pump must be built right before the operation it
    // is to interrupt.
    Clock::time_point m_start = Clock::now();
};

// Wherever an operation waits, an Abort (the window closing) ends it within a second: no
// time-out is near (60 s for replies, 30 s for data), only the Abort can end these waits.
// The client then stays aborted: the next operation fails at once.
TEST_F(FtpClientTest, AbortEndsAnyWaitWithinASecond) {
    struct Row {
        const char* name;
        std::function<void(FtpTestServer&)> fault;
        bool connectFirst;
        std::function<void(FtpClient&)> operation;
    };
    const auto get = [this](FtpClient& c) { c.Get(kUpdater, local(QStringLiteral("u.exe"))); };
    const std::vector<Row> rows{
        {"connecting: the greeting held back", [](FtpTestServer& srv) { srv.stall(QStringLiteral("GREETING")); }, false,
         [](FtpClient& c) { c.Connect(); }},
        {"a reply held back", [](FtpTestServer& srv) { srv.stall(QStringLiteral("SIZE")); }, true,
         [](FtpClient& c) { c.Size(kUpdater); }},
        {"a data connection that sends nothing", [](FtpTestServer& srv) { srv.stallRetrieval(0); }, true, get},
        {"a data connection gone quiet halfway", [](FtpTestServer& srv) { srv.stallRetrieval(100000); }, true, get},
    };
    // Each wait is ended in both ways, from the pump the client calls while it waits and from a
    // separate thread: four rows, eight runs.
    for (const bool fromAnotherThread : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (fromAnotherThread ? ", Abort from another thread" : ", Abort in the wait"));
            server.clearFaults();
            FtpClient c{QStringLiteral("IdFTP_MasterWEB"), server.settings(60000)};
            if (row.connectFirst)
                c.Connect();
            // The fault is set after the login, so just the operation under test meets it. The
            // greeting row does not connect beforehand and meets the fault in its own Connect.
            row.fault(server);
            // Built in both variants but handed to the client in the pump variant alone. With a
            // separate thread it is never called, and its closedAt stays empty.
            ClosingPump pump(c, std::chrono::milliseconds(300));
            // Written by the other thread and read here after the join, so it needs no lock.
            std::optional<Clock::time_point> abortedAt;
            std::thread other;
            if (fromAnotherThread)
                other = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    abortedAt = Clock::now();
                    c.Abort();
                });
            else
                c.setWaitPump(&pump);
            try {
                row.operation(c);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_TRUE(e.text().contains(QStringLiteral("cancelada"))) << e.text().toStdString();
            }
            // The join comes before the ASSERT below, which may return from the test: a
            // std::thread destroyed while still joinable ends the program.
            if (other.joinable())
                other.join();
            if (!fromAnotherThread)
                abortedAt = pump.closedAt;
            ASSERT_TRUE(abortedAt.has_value());
            EXPECT_LT(msSince(*abortedAt), 1000);
            EXPECT_FALSE(c.Connected());

            // Aborted for good: the next operation fails at once, without the server (whose
            // reply time-out here is a minute).
            const qsizetype commandsBefore = server.commands().size();
            // With the fault gone, a Connect that did reach the server would succeed and be
            // reported, so the quick failure can come from the Abort alone.
            server.clearFaults();
            const Clock::time_point next = Clock::now();
            try {
                c.Connect();
                ADD_FAILURE() << "connected after an Abort";
            } catch (const Error& e) {
                EXPECT_TRUE(e.text().contains(QStringLiteral("operação cancelada"))) << e.text().toStdString();
            }
            EXPECT_LT(msSince(next), 1000);
            EXPECT_EQ(server.commands().size(), commandsBefore);
        }
    }
}

// A close that lands between two operations is not forgotten: every later operation fails
// at once with a clear error and nothing more reaches the server; Disconnect still closes.
TEST_F(FtpClientTest, AnAbortBetweenOperationsEndsTheNextOne) {
    struct Row {
        const char* name;
        std::function<void(FtpClient&)> operation;
    };
    const std::vector<Row> rows{
        {"List",
         [](FtpClient& c) {
             QStringList l;
             c.List(l, kUpdater);
         }},
        {"Size", [](FtpClient& c) { c.Size(kUpdater); }},
        {"Get", [this](FtpClient& c) { c.Get(kUpdater, local(QStringLiteral("depois.exe"))); }},
        {"Connect", [](FtpClient& c) { c.Connect(); }},
    };
    client.Connect();
    // Shows a working session first, so the failures that follow can be put down to the Abort.
    EXPECT_EQ(client.Size(kUpdater), updater.size());
    client.Abort();
    const QStringList before = server.commands();
    // The rows share one aborted client on purpose: a failed operation must not use up the Abort
    // and let the next one through.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.operation(client);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("IdFTP_MasterWEB (servidor 127.0.0.1:")))
                << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QStringLiteral("operação cancelada"))) << e.text().toStdString();
        }
    }
    EXPECT_EQ(server.commands(), before);
    // Get must fail before it opens the local file, or it would leave an empty one behind.
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("depois.exe"))));
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
}

// Plain FTP straight to the server: proxies named by the environment, here one where
// nothing listens, change nothing.
TEST_F(FtpClientTest, EnvironmentProxiesAreNotFollowed) {
    // A port where nothing listens: if any of these variables were followed, the connection would
    // be refused and the test would fail.
    const QByteArray dead = "http://127.0.0.1:" + QByteArray::number(FtpTestServer::closedPort());
    std::vector<std::unique_ptr<test::EnvVar>> env;
    for (const char* name : {"all_proxy", "ALL_PROXY", "ftp_proxy", "FTP_PROXY", "http_proxy", "HTTPS_PROXY"})
        env.push_back(std::make_unique<test::EnvVar>(name, dead));
    // Names an unrelated host, so the direct connection cannot be explained by an exemption for
    // 127.0.0.1.
    env.push_back(std::make_unique<test::EnvVar>("no_proxy", QByteArray("example.com")));

    client.Connect();
    QStringList listing;
    client.List(listing, kUpdater);
    EXPECT_EQ(listing.size(), 1);
    EXPECT_EQ(client.Size(kUpdater), updater.size());
    client.Get(kUpdater, local(QStringLiteral("u.exe")));
    EXPECT_EQ(readFile(local(QStringLiteral("u.exe"))), updater);
}

// A disk that fills up says so in words, with the system's reason after them, whether the
// client writes a file by name or into a file the caller opened.
TEST_F(FtpClientTest, AFullDiskSaysSo) {
    test::SmallDisk disk(64); // the 300 000-byte updater does not fit
    struct Row {
        const char* name;
        QString target;
        bool openByCaller;
    };
    // The first two rows run out of room during the transfer. On Linux /dev/full opens normally
    // and refuses writes with the no-space error, so there the failure comes at the first write.
    const std::vector<Row> rows{
        {"a disk that fills up halfway through a write", disk.path() + QStringLiteral("/u.exe"), false},
        {"a file the caller opened on a disk that fills up", disk.path() + QStringLiteral("/aberto.exe"), true},
        {"a disk with no room at all", QStringLiteral("/dev/full"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        client.Connect(); // a transfer that stops halfway leaves no connection behind
        try {
            if (row.openByCaller) {
                QFile file(row.target);
                // Without a QFile buffer in between, the full disk shows at the write itself
                // instead of at a later flush or close.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
                client.Get(kUpdater, file, 0);
            } else {
                client.Get(kUpdater, row.target);
            }
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            const QString text = e.text();
            EXPECT_TRUE(text.contains(QStringLiteral("erro ao gravar o arquivo local"))) << text.toStdString();
#ifdef Q_OS_WIN
            // Windows' own code for a full disk (ERROR_DISK_FULL), with the system's text for it.
            EXPECT_TRUE(text.contains(QStringLiteral("não há espaço livre no disco (erro 112 do sistema: ")))
                << text.toStdString();
#else
            EXPECT_TRUE(text.contains(QStringLiteral("não há espaço livre no disco (No space left on device)")))
                << text.toStdString();
#endif
        }
        // /dev/full is a device outside the small disk and must not be removed.
        if (row.target.startsWith(disk.path())) // room again for the next row
            QFile::remove(row.target);
    }
}

// FTP commands end at a line break, so a path containing one would be read by the server as a
// second command. Both CRLF and a bare LF must be refused with an Error, and the log must show
// that no DELE arrived.
TEST_F(FtpClientTest, PathsCannotCarryASecondCommand) {
    client.Connect();
    QStringList listing;
    EXPECT_THROW(client.List(listing, QStringLiteral("/x\r\nDELE /contratos")), Error);
    EXPECT_THROW(client.Get(QStringLiteral("/x\nDELE /y"), local(QStringLiteral("u.exe"))), Error);
    for (const QString& line : server.commands())
        EXPECT_FALSE(line.startsWith(QStringLiteral("DELE"))) << line.toStdString();
}

// A transfer continued from the bytes the file holds: REST right before RETR, the rest
// appended, and the work events counting on from there (the gauge keeps its place).
TEST_F(FtpClientTest, ResumedTransferAsksRestAndCountsOnFromWhatTheFileHolds) {
    const qint64 held = 100000;
    // The file stays open, positioned after its first 100000 bytes, and is handed to Get in that
    // state along with the number of bytes it holds.
    QFile part(local(QStringLiteral("u.exe")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(updater.left(held));
    client.Connect();
    // The result is the size of the whole file, 300000, not the 200000 bytes this call fetched.
    EXPECT_EQ(client.Get(kUpdater, part, held), updater.size());
    // Closing writes out what QFile still buffers, which the comparison below needs.
    part.close();
    EXPECT_EQ(readFile(local(QStringLiteral("u.exe"))), updater);
    const QStringList log = server.commands();
    // Also fails when REST was never sent: -1 + 1 gives 0, and RETR cannot be first in the log,
    // since the connection is recorded before it.
    EXPECT_EQ(log.indexOf(QStringLiteral("REST %1").arg(held)) + 1, log.indexOf(QStringLiteral("RETR ") + kUpdater))
        << log.join('|').toStdString();
    const qsizetype begin = events.lines.indexOf(QStringLiteral("begin 0"));
    ASSERT_GE(begin, 0);
    // The first count is what the file already held, before any new data. value() gives an empty
    // string when no event follows, so the check fails without reading past the end.
    EXPECT_EQ(events.lines.value(begin + 1), QStringLiteral("work %1").arg(held));
    for (qint64 count : events.counts)
        EXPECT_GE(count, held);
}

// What kind of failure a run may try again: a transfer that broke after it began, never a
// refused login nor a refused retrieval.
TEST_F(FtpClientTest, FailuresTellABrokenTransferFromARefusal) {
    client.Connect();
    QFile file(local(QStringLiteral("u.exe")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    server.cutRetrieval(100000, QStringLiteral("426 Connection closed; transfer aborted."));
    try {
        client.Get(kUpdater, file, 0);
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::TransferBroken) << e.text().toStdString();
        // What arrived stays in the caller's file, and its size is the offset from which a second
        // attempt can resume.
        EXPECT_EQ(file.size(), 100000);
    }
    server.clearFaults();
    try {
        // The server refuses this RETR before any data flows, so the same Get that gave
        // TransferBroken above now gives Other: trying again would not help.
        client.Get(QStringLiteral("/nao/existe.exe"), file, 0);
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::Other) << e.text().toStdString();
    }
    server.setReply(QStringLiteral("PASS"), QStringLiteral("530 Login incorrect."));
    try {
        // The client is still connected, but Connect opens a new session and logs in again, so it
        // meets the refused PASS.
        client.Connect();
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::LoginRefused) << e.text().toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// The deployment's proxy, and only it: the environment's proxy variables point at the proxy
// too, and must not be followed; nor may its no_proxy take the server around the proxy.

struct ProxyCase {
    const char* name;
    bool configured;         // [proxy] url set
    const char* credentials; // the proxy's account, "" for none
};

// GoogleTest finds this function through the namespace of ProxyCase, so it must stay in the same
// one. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the proxy case as a parameter to the same fixture. The client that goes through the proxy
// is built in the test, because the proxy is part of its settings.
class FtpProxy : public FtpClientTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FtpProxy, ConnectionsGoThroughTheConfiguredProxyOnly) {
    const ProxyCase& c = GetParam();
    test::ConnectProxy proxy(QString::fromLatin1(c.credentials));
    std::vector<std::unique_ptr<test::EnvVar>> variables;
    for (const char* name : {"ftp_proxy", "http_proxy", "all_proxy", "ALL_PROXY"})
        variables.push_back(std::make_unique<test::EnvVar>(name, proxy.url().toUtf8()));
    // The list covers the server's address and, with "*", every host. If it were obeyed, the
    // configured cases would connect directly and the proxy would record nothing.
    for (const char* name : {"no_proxy", "NO_PROXY"})
        variables.push_back(std::make_unique<test::EnvVar>(name, QByteArray("127.0.0.1,localhost,*")));

    config::FtpSettings settings = server.settings();
    if (c.configured) {
        // The account has the form user:password. Without a colon there is no second part, and
        // value(1) then gives an empty string instead of reading past the end.
        const QStringList account = QString::fromLatin1(c.credentials).split(QLatin1Char(':'));
        settings.proxy = {.url = proxy.url(), .user = account.value(0), .password = account.value(1)};
    }
    FtpClient through(QStringLiteral("IdFTP_MasterWEB"), settings);
    through.Connect();
    QStringList listing;
    through.List(listing, kUpdater);
    EXPECT_EQ(through.Get(kUpdater, local(QStringLiteral("u.exe"))), updater.size());
    through.Disconnect();
    variables.clear();

    EXPECT_EQ(readFile(local(QStringLiteral("u.exe"))), updater);
    const QStringList requests = proxy.requests();
    if (!c.configured) {
        // The environment still pointed at this proxy during the transfers, so an empty request
        // list shows that those variables were ignored.
        EXPECT_TRUE(requests.isEmpty()) << requests.join('|').toStdString();
        return;
    }
    // The control connection and each data connection are tunnels to the FTP server.
    const QString control = QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(server.port());
    EXPECT_EQ(requests.value(0), control) << requests.join('|').toStdString();
    // At least three tunnels: the control connection, the data connection of the listing and that
    // of the retrieval.
    EXPECT_GE(requests.filter(QStringLiteral("CONNECT 127.0.0.1:")).size(), 3);
    if (*c.credentials != '\0') {
        // With an account the proxy records one AUTH line per tunnel, so these make up half of all
        // entries: three tunnels give six entries, three of them "AUTH ok". A tunnel without a
        // valid login would upset that balance.
        EXPECT_EQ(requests.filter(QStringLiteral("AUTH")), QStringList(requests.size() / 2, QStringLiteral("AUTH ok")));
    }
}

// The names become part of the test names below, so they must be unique and use letters, digits
// and underscores alone.
const ProxyCase kProxyCases[] = {
    {"none_configured_goes_direct", false, ""},
    {"configured_without_account", true, ""},
    {"configured_with_account", true, "proxyuser:proxy-s3nh4"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FtpProxy, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::update
