// What every source promises the runs, whatever its protocol: one table of rows, each run
// against the FTP server (pyftpdlib), the test tree's HTTPS server and nginx, wherever the
// server can show it (nginx takes no faults).

#include "update/sources/FtpSource.h"
#include "update/sources/HttpSource.h"

#include "FtpEventLog.h"
#include "core/Error.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/SmallDisk.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace atualizar::update {
namespace {

using test::FtpTestServer;
using test::HttpTestServer;

// Each row pairs a check with the servers that can show it, and cases() multiplies the two into
// named test cases. Every case builds its own Served, which starts a server, stores the updater at
// this path and opens a source, so faults and aborts cannot carry over to the next case. A check
// drives the server through Served and the transfer through the common Source interface, then
// compares the error, the local file and the recorded progress events. fetchInto turns exceptions
// into values so that all three can be examined after a failure.
const QString kUpdater = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");

// An unreadable file yields a marker instead of an empty array, so it cannot pass for a file that
// exists and is empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

enum class Server { Ftp, HttpsTestServer, HttpsNginx };

// The result ends up in the test name, so it may hold only letters, digits and underscores.
const char* serverName(Server s) {
    switch (s) {
    case Server::Ftp:
        return "ftp";
    case Server::HttpsTestServer:
        return "https_test_server";
    case Server::HttpsNginx:
        return "https_nginx";
    }
    return "";
}

// One running server holding the updater, and a source over it with a short data time-out.
// A server that does not start throws from its constructor: the row fails with the reason.
class Served {
public:
    // The updater is stored and the time-out and event log are set before the source opens, so the
    // first operation of a check already works under them. Only one of `ftp` and `http` gets a
    // value, and `client` stays null for the HTTPS servers.
    explicit Served(Server server) : kind(server) {
        if (server == Server::Ftp) {
            ftp.emplace();
            ftp->put(kUpdater, updater);
            config::FtpSettings settings = ftp->settings(10000);
            // One second keeps the stall row short, and the row looks for "em 1 s" in the error
            // text, so the two must change together.
            settings.dataTimeoutS = 1;
            client = std::make_unique<FtpClient>(QStringLiteral("IdFTP_MasterWEB"), settings);
            client->setEvents(&events);
            source = std::make_unique<FtpSource>(*client);
        } else {
            http.emplace(server == Server::HttpsNginx ? HttpTestServer::Software::Nginx
                                                      : HttpTestServer::Software::TestServer);
            http->put(kUpdater, updater);
            config::MirrorSettings settings = http->settings(10);
            settings.dataTimeoutS = 1;
            auto mirror = std::make_unique<HttpSource>(http->baseUrl(), settings);
            // Done while the pointer still has the type HttpSource. On the FTP side the events
            // belong to the client and not to the source.
            mirror->setEvents(&events);
            source = std::move(mirror);
        }
        source->open();
    }

    // Faults, for the servers that take them.
    void cutAfter(qint64 bytes) {
        // An FTP server also reports the cut on its control connection, so a reply goes with it.
        // Nginx would reach the HTTP branch as well, which is why rows with faults must leave it
        // out of their server list.
        if (ftp)
            ftp->cutRetrieval(bytes, QStringLiteral("426 Connection closed; transfer aborted."));
        else
            http->cutTransfers(bytes);
    }
    void stallAfter(qint64 bytes) {
        // The HTTP call takes an int, so the count must fit one; the row passes 70 000.
        if (ftp)
            ftp->stallRetrieval(bytes);
        else
            http->drip(QStringLiteral(".exe"), static_cast<int>(bytes), 5.0);
    }

    const Server kind;
    // Random bytes make a block written at the wrong offset show up in the comparison. The member
    // is initialised before the constructor body, which uploads it.
    const QByteArray updater = test::randomBytes(300000);
    // Members are destroyed in reverse order, so the log and the servers outlive the client and
    // the source that use them.
    test::FtpEventLog events;
    std::optional<FtpTestServer> ftp;
    std::optional<HttpTestServer> http;
    // FtpSource is built on a reference to this client, so it must stay declared above `source` in
    // order to be destroyed after it.
    std::unique_ptr<FtpClient> client;
    std::unique_ptr<Source> source;
    QTemporaryDir dir;
};

// A retrieval into a device holding `held` bytes of the updater: what it raised, if anything.
struct Fetched {
    std::optional<QString> error;
    std::optional<TransferError::Kind> kind;
    // Stays -1 when fetch throws, a value no finished transfer returns.
    qint64 returned = -1;
};
// The device must already stand right after the `held` bytes. TransferError is caught ahead of
// Error because the general handler would lose its kind; for other errors `kind` stays empty.
Fetched fetchInto(Served& s, QFile& file, qint64 held, const QString& validator = QString()) {
    Fetched got;
    try {
        got.returned = s.source->fetch(kUpdater, file, held, validator);
    } catch (const TransferError& e) {
        got.error = e.text();
        got.kind = e.kind();
    } catch (const Error& e) {
        got.error = e.text();
    }
    // The caller still has the file open, and readFile goes through a second handle that would not
    // see bytes left in Qt's write buffer.
    file.flush();
    return got;
}

struct ContractRow {
    const char* name;
    std::vector<Server> servers; // where the row runs: the servers that can show it
    std::function<void(Served&)> check;
};

// kRows copies these lists during initialisation, which runs from top to bottom within a file, so
// they must stay above it.
const std::vector<Server> kEvery{Server::Ftp, Server::HttpsTestServer, Server::HttpsNginx};
const std::vector<Server> kWithFaults{Server::Ftp, Server::HttpsTestServer};

// Inside the first work event of a retrieval of the whole updater, `insideWork` runs; the
// retrieval fails with `expected`, the gauge's last event is the work end, and not all arrived.
void stopFromAWorkEvent(Served& s, const std::function<void(Served&)>& insideWork, const char* expected) {
    QFile file(s.dir.filePath(QStringLiteral("u.exe")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Work events come again and again during a transfer, and the action must run only in the
    // first one, while most of the file is still to come.
    bool once = false;
    s.events.duringWork = [&](qint64) {
        if (!once) {
            once = true;
            insideWork(s);
        }
    };
    const Fetched got = fetchInto(s, file, 0);
    // The function captures locals of this call by reference, so it must be gone from the log
    // before they are.
    s.events.duringWork = nullptr;
    ASSERT_TRUE(got.error) << "no error";
    EXPECT_TRUE(got.error->contains(QString::fromUtf8(expected))) << got.error->toStdString();
    EXPECT_EQ(s.events.lines.last(), QStringLiteral("end"));
    EXPECT_LT(s.events.counts.back(), s.updater.size());
}

const ContractRow kRows[] = {
    {"resume_from_the_bytes_held", kEvery,
     [](Served& s) {
         QFile file(s.dir.filePath(QStringLiteral("u.exe")));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // Leaves the file position at 100 000, where the retrieval goes on writing.
         file.write(s.updater.left(100000));
         const RemoteFile remote = s.source->describe(kUpdater);
         EXPECT_EQ(remote.size, s.updater.size());
         // The validator from describe ties the resume to the remote file just seen. The value
         // returned is the full 300 000 bytes, not the 200 000 that were still transferred.
         const Fetched got = fetchInto(s, file, 100000, remote.validator);
         ASSERT_FALSE(got.error) << got.error->toStdString();
         EXPECT_EQ(got.returned, s.updater.size());
         EXPECT_EQ(readFile(file.fileName()), s.updater);
         // The gauge goes on from the bytes held.
         EXPECT_TRUE(s.events.lines.contains(QStringLiteral("work 100000")));
         for (qint64 count : s.events.counts)
             EXPECT_GE(count, 100000);
     }},
    {"resume_refused_writes_nothing",
     {Server::HttpsTestServer},
     [](Served& s) {
         // The server now answers a resume with the whole file. Appending that would give 5000 +
         // 300 000 bytes, so the source has to refuse before it writes anything.
         s.http->ignoreRanges();
         QFile file(s.dir.filePath(QStringLiteral("u.exe")));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(s.updater.left(5000));
         const Fetched got = fetchInto(s, file, 5000, s.source->describe(kUpdater).validator);
         ASSERT_TRUE(got.error) << "no error";
         EXPECT_EQ(got.kind, TransferError::Kind::ResumeRefused) << got.error->toStdString();
         EXPECT_EQ(readFile(file.fileName()), s.updater.left(5000)) << "nothing spliced";
     }},
    {"cut_keeps_what_arrived", kWithFaults,
     [](Served& s) {
         s.cutAfter(100000);
         QFile file(s.dir.filePath(QStringLiteral("u.exe")));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         const Fetched got = fetchInto(s, file, 0);
         ASSERT_TRUE(got.error) << "no error";
         // The kind tells a caller that the bytes held are good to resume from, and the file must
         // hold exactly the 100 000 sent before the cut.
         EXPECT_EQ(got.kind, TransferError::Kind::TransferBroken) << got.error->toStdString();
         EXPECT_EQ(readFile(file.fileName()), s.updater.left(100000));
     }},
    {"stall_ends_within_the_data_time_out", kWithFaults,
     [](Served& s) {
         s.stallAfter(70000);
         QFile file(s.dir.filePath(QStringLiteral("u.exe")));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         const auto began = std::chrono::steady_clock::now();
         const Fetched got = fetchInto(s, file, 0);
         // Five seconds leave slack over the 1 s time-out for a slow machine while still showing
         // that the wait is bounded.
         EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
         ASSERT_TRUE(got.error) << "no error";
         EXPECT_TRUE(got.error->contains(QStringLiteral("nenhum dado chegou")) &&
                     got.error->contains(QStringLiteral("em 1 s")))
             << got.error->toStdString();
         const QByteArray held = readFile(file.fileName());
         // Compares only as many bytes as arrived, because how much of the 70 000 was written
         // before the time-out is left open.
         EXPECT_EQ(held, s.updater.left(held.size())) << "never bytes of anything else";
     }},
    {"abort_from_a_work_event", kEvery,
     [](Served& s) {
         stopFromAWorkEvent(
             s, [](Served& t) { t.source->abort(); }, "transferência cancelada");
         // Unlike close, an abort cannot be undone, so a later describe must throw as well.
         EXPECT_TRUE(s.source->aborted());
         EXPECT_THROW(s.source->describe(kUpdater), Error) << "an abort is for good";
     }},
    {"abort_from_another_thread", kEvery,
     [](Served& s) {
         std::thread other;
         stopFromAWorkEvent(
             s,
             [&](Served& t) {
                 other = std::thread([&t] { t.source->abort(); });
                 // Joining inside the event makes sure the abort has happened before the transfer
                 // goes on. It also demands that abort does not wait for the transfer, which is
                 // held up in this very event; otherwise the join would never return.
                 other.join();
             },
             "transferência cancelada");
     }},
    {"close_from_a_work_event_waits_for_the_transfer", kEvery,
     [](Served& s) {
         stopFromAWorkEvent(
             s, [](Served& t) { t.source->close(); }, "transferência cancelada");
         EXPECT_FALSE(s.source->connected());
         // Opening again has to work after a close, which is the difference from the abort rows.
         s.source->open();
         EXPECT_EQ(s.source->describe(kUpdater).size, s.updater.size()) << "the source works on";
     }},
    {"operation_from_a_work_event_is_refused", kEvery,
     [](Served& s) {
         std::optional<QString> refusal;
         stopFromAWorkEvent(
             s,
             [&](Served& t) {
                 try {
                     t.source->describe(kUpdater);
                 } catch (const Error& e) {
                     refusal = e.text();
                     // Thrown on so that the outer retrieval fails with the same text. Swallowing
                     // it would let the transfer finish, and stopFromAWorkEvent would find no
                     // error.
                     throw;
                 }
             },
             "outra operação");
         ASSERT_TRUE(refusal);
         EXPECT_TRUE(refusal->contains(QStringLiteral("outra operação"))) << refusal->toStdString();
     }},
    {"full_disk_says_so", kEvery,
     [](Served& s) {
         test::SmallDisk disk(64); // the 300 000-byte updater does not fit
         for (const bool byName : {true, false}) {
             SCOPED_TRACE(byName ? "a local file by name" : "a file the caller opened");
             const QString target = disk.path() + QStringLiteral("/u.exe");
             std::optional<QString> error;
             try {
                 if (!s.source->connected())
                     s.source->open(); // a transfer that stops halfway leaves no connection behind
                 if (byName) {
                     s.source->fetchFile(kUpdater, target);
                 } else {
                     QFile file(target);
                     // Unbuffered makes a failed write show up at the write itself, and not at a
                     // later flush outside the source.
                     ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
                     s.source->fetch(kUpdater, file, 0, QString());
                 }
             } catch (const Error& e) {
                 error = e.text();
             }
             ASSERT_TRUE(error) << "no error";
             EXPECT_TRUE(error->contains(QStringLiteral("erro ao gravar o arquivo local"))) << error->toStdString();
             EXPECT_TRUE(error->contains(QStringLiteral("não há espaço livre no disco"))) << error->toStdString();
             // Gives the space back, so the second pass also starts on an empty disk.
             QFile::remove(target);
         }
     }},
    {"local_file_replaced_only_on_the_first_data", kEvery,
     [](Served& s) {
         const QString target = s.dir.filePath(QStringLiteral("u.exe"));
         {
             // The inner block closes the file, so the old copy is on disk before the retrieval
             // begins.
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("copia antiga");
         }
         // This path is not on the server, so no data ever comes and the local file must not have
         // been truncated by then.
         EXPECT_THROW(s.source->fetchFile(QStringLiteral("/contratos/tessavin_erp/nada.exe"), target), Error);
         EXPECT_EQ(readFile(target), QByteArray("copia antiga")) << "a refused retrieval leaves the old copy";
         if (!s.source->connected())
             s.source->open();
         EXPECT_EQ(s.source->fetchFile(kUpdater, target), s.updater.size());
         EXPECT_EQ(readFile(target), s.updater);
     }},
};

struct Case {
    // Points into kRows, which lives as long as the program, so copying a Case is cheap.
    const ContractRow* row;
    Server server;
    std::string name;
};

// Yields one case per pair of row and server, 26 in all, with names such as
// "cut_keeps_what_arrived_on_ftp". The names stay unique as long as no row lists a server twice.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const ContractRow& row : kRows) {
        for (Server server : row.servers)
            all.push_back(Case{&row, server, std::string(row.name) + "_on_" + serverName(server)});
    }
    return all;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SourceContract : public ::testing::TestWithParam<Case> {};

// `served` is local, so the source and its server are torn down at the end of each case, even when
// the check stops early at an ASSERT.
TEST_P(SourceContract, HoldsForEverySource) {
    Served served(GetParam().server);
    GetParam().row->check(served);
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceContract, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace atualizar::update
