/*
 * Runs HttpSource against a local HTTP server and checks what it returns, what it leaves in the
 * file and how soon it gives up. A test puts files on the server, takes the server's settings,
 * builds a source from them, opens it and then describes, finds or fetches. The two tables of rows
 * share one pattern: a row bends the settings or the server, the transfer runs inside a try block,
 * and the TransferError caught there is compared with the row. Settings are changed before the
 * source is built; server faults may also come after open.
 */
#include "update/sources/HttpSource.h"

#include "FtpEventLog.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/LogFile.h"
#include "support/ConnectProxy.h"
#include "support/EnvVar.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/Peaks.h"
#include "support/RowName.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace atualizar::update {
namespace {

using test::HttpTestServer;

const QString kUpdater = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");

// A file that cannot be opened gives a marker instead of an empty array, so a comparison with
// expected bytes cannot pass by mistake.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The same answers from nginx and from the test tree's server.
class HttpSourceServers : public ::testing::TestWithParam<HttpTestServer::Software> {
protected:
    HttpSourceServers() { server.put(kUpdater, updater); }

    // GetParam() can be called in a member initialiser because gtest sets the parameter before it
    // builds the fixture.
    HttpTestServer server{GetParam()};
    const QByteArray updater = test::randomBytes(300000);
    QTemporaryDir dir;
};

TEST_P(HttpSourceServers, StatListGetAndResumeFromAByte) {
    HttpSource source(server.baseUrl(), server.settings());
    test::FtpEventLog events;
    source.setEvents(&events);
    source.open();
    EXPECT_EQ(source.host(), QStringLiteral("localhost"));

    // The validator read here ties the resumed fetch further down to the same state of the file.
    const RemoteFile remote = source.describe(kUpdater);
    EXPECT_EQ(remote.size, updater.size());
    EXPECT_GT(remote.modified, 0);
    EXPECT_FALSE(remote.validator.isEmpty());
    const FoundFile found = source.find(kUpdater);
    EXPECT_EQ(found.names, QStringList{kUpdater});
    EXPECT_EQ(found.listedSize, updater.size());
    // A missing file is not an error for these two calls: find gives no names and describe a size
    // of −1.
    EXPECT_TRUE(source.find(QStringLiteral("/contratos/tessavin_erp/outro.exe")).names.isEmpty());
    EXPECT_EQ(source.describe(QStringLiteral("/nada.exe")).size, -1);

    // Backslashes are read as on the FTP server of a Windows host.
    const QString whole = dir.filePath(QStringLiteral("inteiro.exe"));
    EXPECT_EQ(source.fetchFile(QStringLiteral("contratos\\tessavin_erp\\Tessavin_Atualizador_ERP.exe"), whole),
              updater.size());
    EXPECT_EQ(readFile(whole), updater);

    // From byte 1000 the rest only, under the validator described above.
    QByteArray held = updater.left(1000);
    // The buffer writes into `held` itself. Append mode puts what arrives after the 1000 bytes
    // already there; without it the first write would go to position 0 and overwrite them.
    QBuffer device(&held);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite | QIODevice::Append));
    // The result counts the whole file, 300000 bytes, and not the 299000 that were still to come.
    EXPECT_EQ(source.fetch(kUpdater, device, 1000, remote.validator), updater.size());
    EXPECT_EQ(held, updater);
    EXPECT_EQ(source.announcedSize(), updater.size());
    // The gauge went on from where the bytes held left it.
    EXPECT_TRUE(events.lines.contains(QStringLiteral("work 1000")))
        << events.lines.join(QLatin1Char('\n')).toStdString();
    source.close();
}

INSTANTIATE_TEST_SUITE_P(Software, HttpSourceServers,
                         ::testing::Values(HttpTestServer::Software::Nginx, HttpTestServer::Software::TestServer),
                         [](const auto& info) {
                             return info.param == HttpTestServer::Software::Nginx ? std::string("nginx")
                                                                                  : std::string("test_server");
                         });

// What a mirror's faults give: the error the run reads, of the kind that decides what it
// does next, and nothing written that the server did not send.
struct FaultRow {
    const char* name;
    // May be empty. It runs after open and, on a row that resumes, after the validator was read.
    std::function<void(HttpTestServer&)> fault;
    qint64 resumeFrom; // the bytes the download's file already holds
    const char* error; // a piece of the message
    TransferError::Kind kind;
    qint64 heldAfter; // the bytes the file holds afterwards
    // May be empty. It runs before the source is built, so it can replace the address or the
    // certificates.
    std::function<void(config::MirrorSettings&, HttpTestServer&)> settings = {};
};

class HttpSourceFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(HttpSourceFaults, FailWithTheReasonAndKeepOnlyWhatArrived) {
    const FaultRow& row = GetParam();
    HttpTestServer server(HttpTestServer::Software::TestServer);
    const QByteArray updater = test::randomBytes(200000);
    server.put(kUpdater, updater);
    // The 2 s given here are the ones the no_answer row looks for in its message.
    config::MirrorSettings settings = server.settings(2);
    QString base = server.baseUrl();
    if (row.settings)
        row.settings(settings, server);
    // A row that put an address into baseUrls gets that one; value() falls back to the server's
    // own when there is no entry.
    base = settings.baseUrls.value(0, base);
    HttpSource source(base, settings);
    QByteArray held = updater.left(row.resumeFrom);
    QBuffer device(&held);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite | QIODevice::Append));

    QElapsedTimer clock;
    clock.start();
    std::optional<TransferError> failure;
    try {
        source.open();
        // Read while the server still answers normally. With the fault already in place describe
        // could fail first, and the row would test the wrong request.
        const QString validator = row.resumeFrom > 0 ? source.describe(kUpdater).validator : QString();
        if (row.fault)
            row.fault(server);
        source.fetch(kUpdater, device, row.resumeFrom, validator);
    } catch (const TransferError& e) {
        failure = e;
    }
    // Ends the test here when nothing was thrown, as the lines below read the optional.
    ASSERT_TRUE(failure) << "no error";
    EXPECT_TRUE(failure->text().contains(QString::fromUtf8(row.error))) << failure->text().toStdString();
    EXPECT_EQ(failure->kind(), row.kind) << failure->text().toStdString();
    // In the cut row 70000 of the 200000 bytes arrive and are kept. In range_answered_whole the
    // 5000 bytes held stay as they were, since an answer from byte 0 must not be appended to them.
    EXPECT_EQ(held.size(), row.heldAfter);
    EXPECT_EQ(held, updater.left(held.size())); // never bytes of anything else
    EXPECT_LT(clock.elapsed(), 10000);
}

// The kind separates the rows: TransferBroken for a transfer cut midway, ResumeRefused for a
// server that ignores the range, Other for the rest.
const FaultRow kFaults[] = {
    {"service_unavailable", [](HttpTestServer& s) { s.answerStatus(QStringLiteral("*"), 503); }, 0,
     "o servidor respondeu HTTP 503", TransferError::Kind::Other, 0},
    {"not_found", [](HttpTestServer& s) { s.answerStatus(QStringLiteral(".exe"), 404); }, 0,
     "o servidor respondeu HTTP 404", TransferError::Kind::Other, 0},
    {"no_answer", [](HttpTestServer& s) { s.stall(); }, 0, "não respondeu no tempo limite de 2 s",
     TransferError::Kind::Other, 0},
    {"cut", [](HttpTestServer& s) { s.cutTransfers(70000); }, 0, "", TransferError::Kind::TransferBroken, 70000},
    {"range_answered_whole", [](HttpTestServer& s) { s.ignoreRanges(); }, 5000, "não continuou a partir do byte 5000",
     TransferError::Kind::ResumeRefused, 5000},
    {"redirect_to_http", [](HttpTestServer& s) { s.redirectTo(QStringLiteral("http://127.0.0.1:%1").arg(s.port())); },
     0, "redirecionado para um endereço que não é https://", TransferError::Kind::Other, 0},
    {"redirect_loop", [](HttpTestServer& s) { s.redirectTo(s.baseUrl()); }, 0, "redirecionamentos demais (mais de 5)",
     TransferError::Kind::Other, 0},
    {"refused", nullptr, 0, "conexão recusada", TransferError::Kind::Other, 0,
     [](config::MirrorSettings& m, HttpTestServer&) {
         m.baseUrls = {QStringLiteral("https://localhost:%1").arg(test::FtpTestServer::closedPort())};
     }},
    {"unknown_certificate", nullptr, 0, "o certificado TLS do servidor não foi aceito", TransferError::Kind::Other, 0,
     [](config::MirrorSettings& m, HttpTestServer&) { m.ca.clear(); }},
    // The same on both systems: libcurl on Windows would go on without an unreadable file.
    {"ca_file_missing", nullptr, 0, "o arquivo de certificados indicado em ca= não pôde ser lido",
     TransferError::Kind::Other, 0,
     [](config::MirrorSettings& m, HttpTestServer&) { m.ca = QStringLiteral("/nonexistent/ca.pem"); }},
    {"ca_file_without_certificates", nullptr, 0, "o arquivo de certificados indicado em ca= não pôde ser lido",
     TransferError::Kind::Other, 0,
     [](config::MirrorSettings& m, HttpTestServer&) {
         // Static, so that the directory outlives this lambda. The source reads the file after the
         // lambda has returned, and a local QTemporaryDir would have removed it by then.
         static const QTemporaryDir dir;
         m.ca = dir.filePath(QStringLiteral("ca.pem"));
         QFile file(m.ca);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("-----BEGIN NOTHING-----\n") > 0);
     }},
    {"plain_http_without_signatures", nullptr, 0, "endereço http:// recusado", TransferError::Kind::Other, 0,
     [](config::MirrorSettings& m, HttpTestServer& s) {
         // The port is the server's real one, so the refusal comes from the scheme of the address
         // and not from a failed connection.
         m.baseUrls = {QStringLiteral("http://localhost:%1").arg(s.port())};
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, HttpSourceFaults, ::testing::ValuesIn(kFaults), test::RowName());

// A hostile source's answers: whatever it sends ends within its bounds of time and of size,
// with the reason, and the file never holds more than its bound.
struct BoundRow {
    const char* name;
    std::function<void(HttpTestServer&)> fault;
    const QString* path;
    // Passed on to fetchFile. The trickle row gives −1 and is ended by its low speed instead.
    qint64 maxSize;
    const char* error; // a piece of the message; nullptr: the file arrives whole
    qint64 largestFile;
    qint64 withinMs;
};

const QString kVersionFile = QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini");

// gtest picks this overload up when it prints a parameter; without it a failure would show the
// struct's raw bytes.
void PrintTo(const BoundRow& row, std::ostream* os) {
    *os << row.name;
}

class HttpSourceBounds : public ::testing::TestWithParam<BoundRow> {};

TEST_P(HttpSourceBounds, EndWithinTheirTimeAndSize) {
    const BoundRow& row = GetParam();
    HttpTestServer server(HttpTestServer::Software::TestServer);
    const QByteArray updater = test::randomBytes(200000);
    server.put(kUpdater, updater);
    // 11 + 17 + 60000 + 2 = 60030 bytes, just under the bound of 64 KiB, so the
    // small_reply_spread_out row fails for its time and not for its size.
    server.put(kVersionFile, "[sistema]\r\nversao=15.2.3.5\r\n" + QByteArray(60000, ';') + "\r\n");
    config::MirrorSettings settings = server.settings(2);
    settings.connectTimeoutS = 1;
    settings.dataTimeoutS = 2;
    HttpSource source(server.baseUrl(), settings);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("recebido"));
    row.fault(server);

    // Started before the transfer because it has to see the file while it grows. A look at the end
    // would miss an excess that was cut off or removed after the error.
    test::PeakWatch peaks(dir.path(), row.largestFile);
    QElapsedTimer clock;
    clock.start();
    std::optional<TransferError> failure;
    qint64 got = -1;
    try {
        source.open();
        got = source.fetchFile(*row.path, local, row.maxSize);
    } catch (const TransferError& e) {
        failure = e;
    }
    // Read before the watch is stopped, so that stopping it does not count as transfer time.
    const qint64 elapsed = clock.elapsed();
    peaks.stop();
    if (row.error) {
        ASSERT_TRUE(failure) << "no error";
        EXPECT_TRUE(failure->text().contains(QString::fromUtf8(row.error))) << failure->text().toStdString();
        EXPECT_EQ(failure->kind(), TransferError::Kind::Other) << "not a transfer worth continuing";
    } else {
        ASSERT_FALSE(failure) << failure->text().toStdString();
        EXPECT_EQ(got, QFileInfo(local).size());
    }
    EXPECT_LE(peaks.largestFile(), row.largestFile);
    EXPECT_EQ(peaks.writesPastTheBound(), 0);
    EXPECT_LT(elapsed, row.withinMs);
}

// A length the server announces is refused before a byte is written, hence the largest file of 0
// in announced_past_its_bound. Where the length is left out, the bytes have to be counted as they
// arrive, and the file may grow up to the bound.
const BoundRow kBounds[] = {
    {"endless_version_file", [](HttpTestServer& s) { s.sendEndlessly(QStringLiteral(".ini")); }, &kVersionFile,
     64 * 1024, "o servidor enviou mais que o limite de 64 KiB", 64 * 1024, 5000},
    {"endless_updater_without_length", [](HttpTestServer& s) { s.sendEndlessly(QStringLiteral(".exe")); }, &kUpdater,
     2 * 1024 * 1024, "o servidor enviou mais que o limite de 2 MiB", 2 * 1024 * 1024, 10000},
    {"announced_past_its_bound", [](HttpTestServer&) {}, &kUpdater, 100000,
     "o servidor anuncia 200000 bytes, mais que o limite de 100000 bytes", 0, 5000},
    {"without_length_within_its_bound", [](HttpTestServer& s) { s.leaveOutLengths(); }, &kUpdater, 1024 * 1024, nullptr,
     200000, 5000},
    {"trickle", [](HttpTestServer& s) { s.drip(QStringLiteral(".exe"), 1, 0.5); }, &kUpdater, -1,
     "o servidor enviou menos de 1 KiB/s por 2 s", 1024, 6000},
    // Above the slowest speed taken, but a version file is over within the time-outs or fails.
    {"small_reply_spread_out", [](HttpTestServer& s) { s.drip(QStringLiteral(".ini"), 2048, 0.4); }, &kVersionFile,
     64 * 1024, "a resposta não terminou em 5 s", 64 * 1024, 8000},
};

INSTANTIATE_TEST_SUITE_P(Rows, HttpSourceBounds, ::testing::ValuesIn(kBounds), test::RowName());

// A flood of header lines leaves a few of them in the log, not the whole answer.
TEST(HttpSourceLog, KeepsAFewHeaderLinesOfAnAnswer) {
    HttpTestServer server(HttpTestServer::Software::TestServer);
    server.put(kUpdater, QByteArray("MZ atualizador"));
    server.addHeaderLines(4000); // some 250 KB: curl takes up to 300 KB
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.log"));
    {
        diagnostics::LogFile log(logPath);
        diagnostics::install(&log);
        // Declared after the log and before the source, so the destructors run in the order
        // source, guard, log. Without the guard the global pointer would go on naming a destroyed
        // LogFile.
        const auto uninstall = qScopeGuard([] { diagnostics::install(nullptr); });
        HttpSource source(server.baseUrl(), server.settings());
        source.open();
        // describe and fetchFile get one answer each, hence the factor of 2 below and the two
        // summary lines.
        source.describe(kUpdater);
        EXPECT_EQ(source.fetchFile(kUpdater, dir.filePath(QStringLiteral("a.exe"))), 14);
    }
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype logged = text.count(QStringLiteral("X-Linha-"));
    // Without this lower bound a log that recorded no header at all would pass.
    EXPECT_GT(logged, 0);
    EXPECT_LE(logged, 2 * HttpSource::kLoggedHeaderLines) << "two answers";
    EXPECT_EQ(text.count(QStringLiteral("linhas de cabeçalho, não registradas")), 2);
    EXPECT_LT(file.size(), 64 * 1024);
}

// Through the deployment's proxy (a CONNECT tunnel), never the environment's.
TEST(HttpSourceProxy, GoesThroughTheDeploymentsProxyOnly) {
    HttpTestServer server;
    server.put(kUpdater, QByteArray("MZ atualizador"));
    test::ConnectProxy proxy;
    // Nothing listens on this port, so a source that followed the environment would fail to
    // connect.
    test::EnvVar https("https_proxy",
                       QStringLiteral("http://127.0.0.1:%1").arg(test::FtpTestServer::closedPort()).toUtf8());
    config::MirrorSettings settings = server.settings();
    QTemporaryDir dir;
    {
        // Without [proxy]: straight to the server, whatever https_proxy says.
        HttpSource source(server.baseUrl(), settings);
        source.open();
        EXPECT_EQ(source.fetchFile(kUpdater, dir.filePath(QStringLiteral("a.exe"))), 14);
    }
    settings.proxy.url = proxy.url();
    HttpSource source(server.baseUrl(), settings);
    source.open();
    EXPECT_EQ(source.fetchFile(kUpdater, dir.filePath(QStringLiteral("b.exe"))), 14);
    // value(0) gives an empty string when the proxy saw no request, so the comparison fails
    // without reading past the end of the list.
    EXPECT_EQ(proxy.requests().value(0), QStringLiteral("CONNECT localhost:%1 HTTP/1.1").arg(server.port()));
}

// Closing the window stops a mirror's transfer wherever it waits.
TEST(HttpSourceAbort, StopsAStalledRequestAtOnce) {
    HttpTestServer server(HttpTestServer::Software::TestServer);
    server.put(kUpdater, QByteArray("MZ"));
    server.stall();
    // With a time-out of 30 s, an end within 1.3 s can be put down to the abort.
    HttpSource source(server.baseUrl(), server.settings(30));
    source.open();
    // The thread holds a reference to the source and must be joined before the source goes. A
    // failed EXPECT_THROW does not leave the function, so the join is still reached; a thread
    // destroyed unjoined would end the process.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.abort();
    });
    QElapsedTimer clock;
    clock.start();
    QTemporaryDir dir;
    EXPECT_THROW(source.fetchFile(kUpdater, dir.filePath(QStringLiteral("a.exe"))), TransferError);
    // 300 ms until the abort, and 1 s for the waiting request to notice it.
    EXPECT_LT(clock.elapsed(), 1300);
    closer.join();
    EXPECT_TRUE(source.aborted());
}

// Plain HTTP is taken when updates must be signed: the signature protects what arrives.
TEST(HttpSourcePlain, IsTakenWhenSignaturesAreRequired) {
    HttpTestServer server(HttpTestServer::Software::TestServer, HttpTestServer::Scheme::Http);
    server.put(kUpdater, QByteArray("MZ conteúdo"));
    config::MirrorSettings settings = server.settings();
    settings.allowPlainHttp = true;
    HttpSource source(server.baseUrl(), settings);
    source.open();
    QTemporaryDir dir;
    // The length is computed because the accented letter takes two bytes in UTF-8: 11 characters
    // make 12 bytes.
    EXPECT_EQ(source.fetchFile(kUpdater, dir.filePath(QStringLiteral("a.exe"))), QByteArray("MZ conteúdo").size());
}

} // namespace
} // namespace atualizar::update
