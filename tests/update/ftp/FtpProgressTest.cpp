/*
 * Feeds transfer events to a gauge and compares what it would show with expected pictures. Window
 * ties the parts together: the handlers move the gauge, the gauge's change callback appends to one
 * list, and the message pump appends to another whenever a handler lets the window repaint. The
 * first tests call the handlers and the size holder directly; the later ones drive the same
 * handlers through an FTP client downloading from a test server. Setting up the gauge or
 * connecting can add changes too, so the tests that compare exact sequences clear the change list
 * first.
 */
#include "update/TransferProgress.h"

#include "FtpEventLog.h"
#include "config/Settings.h"
#include "support/FtpTestServer.h"
#include "support/Sandbox.h"
#include "update/sources/FtpClient.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <vector>

namespace atualizar::update {
namespace {

// One picture of the gauge as the window would draw it.
struct Shown {
    int maximum;
    int position;
    bool busy;
    // Whole percent, rounded down: position 100 of 2000 gives 5, of 5000000 gives 0. A maximum of
    // 0 gives 0 as well.
    int percent;
    bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print a readable picture such as {max 100, pos 100, busy, 100%}.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{max " << s.maximum << ", pos " << s.position << (s.busy ? ", busy" : "") << ", " << s.percent
              << "%}";
}

// Copies the values out, so a recorded picture stays as it was when the gauge moves on.
Shown shown(const Gauge& g) {
    return {g.maximum(), g.position(), g.busy(), g.percent()};
}

// The window's message pump, as far as the gauge can tell: what was on screen each time
// the window got to repaint.
class RepaintLog final : public IMessagePump {
public:
    explicit RepaintLog(const Gauge& gauge) : m_gauge(gauge) {}
    void processMessages() override { repaints.push_back(shown(m_gauge)); }
    std::vector<Shown> repaints;

private:
    // Held by reference and read at each repaint, so the gauge must outlive this log.
    const Gauge& m_gauge;
};

// The window's gauge with every change recorded, and the handlers bound to it.
struct Window {
    Window() {
        // The callback captures this Window's address, so a Window has to stay where it was built.
        // It records every notification, including one that leaves the picture unchanged.
        gauge.setOnChanged([this] { changes.push_back(shown(gauge)); });
    }
    // Declared ahead of the pump and the handlers, whose initialisers take references to the gauge
    // and to tamanhoTotal.
    Gauge gauge;
    TamanhoTotal tamanhoTotal;
    RepaintLog pump{gauge};
    TransferProgress handlers{gauge, pump, tamanhoTotal};
    std::vector<Shown> changes;
};

TEST(FtpProgress, EachHandlerHasExactlyItsEffectOnTheGauge) {
    // 2^32, a value whose low 32 bits are all zero: k4G + 1000 comes out as 1000, and k4G + 500 as
    // 500.
    constexpr qint64 k4G = qint64(1) << 32;
    struct Row {
        const char* name;
        qint32 tamanhoTotal;
        Shown before; // maximum and position to start from
        std::function<void(TransferProgress&)> event;
        std::vector<Shown> changes;
        int repaints;
    };
    // Work begin makes two changes in a fixed order: position 100 against the old maximum, then
    // the new maximum. The new maximum is the expected size when there is one, otherwise
    // TamanhoTotal; -1 there keeps the old maximum and turns busy on. The position is held within
    // the maximum, so from {100, 0} with a total of 0 the gauge shows 100 of 100, then 0 of 0.
    const std::vector<Row> rows{
        {"status: position 0",
         0,
         {500, 300, false, 60},
         [](TransferProgress& h) { h.onStatus(0, {}); },
         {{500, 0, false, 0}},
         0},
        {"work begin, no expected size, TamanhoTotal 0",
         0,
         {100, 0, false, 0},
         [](TransferProgress& h) { h.onWorkBegin(0, 0); },
         {{100, 100, false, 100}, {0, 0, false, 0}},
         0},
        {"work begin, no expected size, TamanhoTotal of the updater",
         5000000,
         {0, 0, false, 0},
         [](TransferProgress& h) { h.onWorkBegin(0, 0); },
         {{0, 0, false, 0}, {5000000, 0, false, 0}},
         0},
        {"work begin keeps 100 against a large maximum",
         5000000,
         {5000000, 0, false, 0},
         [](TransferProgress& h) { h.onWorkBegin(0, 0); },
         {{5000000, 100, false, 0}, {5000000, 100, false, 0}},
         0},
        {"work begin, unknown size: busy, no error",
         -1,
         {100, 0, false, 0},
         [](TransferProgress& h) { h.onWorkBegin(0, 0); },
         {{100, 100, false, 100}, {100, 100, true, 100}},
         0},
        {"work begin with an expected size",
         7,
         {100, 0, false, 0},
         [](TransferProgress& h) { h.onWorkBegin(0, 2000); },
         {{100, 100, false, 100}, {2000, 100, false, 5}},
         0},
        {"work begin takes the low 32 bits of the expected size",
         7,
         {100, 0, false, 0},
         [&](TransferProgress& h) { h.onWorkBegin(0, k4G + 1000); },
         {{100, 100, false, 100}, {1000, 100, false, 10}},
         0},
        {"work: count as position, then the window repaints",
         0,
         {1000, 0, false, 0},
         [](TransferProgress& h) { h.onWork(0, 250); },
         {{1000, 250, false, 25}},
         1},
        {"work takes the low 32 bits of the count",
         0,
         {1000, 0, false, 0},
         [&](TransferProgress& h) { h.onWork(0, k4G + 500); },
         {{1000, 500, false, 50}},
         1},
        {"work end: position 100 against the file's size",
         0,
         {5000000, 5000000, false, 100},
         [](TransferProgress& h) { h.onWorkEnd(0); },
         {{5000000, 100, false, 0}},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Window w;
        w.gauge.setMaximum(row.before.maximum);
        // Set after the maximum, because a position above the current maximum would be cut down to
        // it.
        w.gauge.setPosition(row.before.position);
        w.tamanhoTotal.value = row.tamanhoTotal;
        // Drops the changes made by the setup above, leaving those of the event alone to compare.
        w.changes.clear();
        row.event(w.handlers);
        EXPECT_EQ(w.changes, row.changes);
        EXPECT_EQ(static_cast<int>(w.pump.repaints.size()), row.repaints);
    }
}

TEST(FtpProgress, TamanhoTotalKeepsTheLow32BitsOfASize) {
    TamanhoTotal t;
    EXPECT_EQ(t.value, 0);
    // The last row is 6442450944, or 0x180000000: its low half is 0x80000000, which as a signed
    // 32-bit number is the smallest one.
    const std::vector<std::pair<qint64, qint32>> rows{{5000000, 5000000},
                                                      {-1, -1},
                                                      {(qint64(1) << 32) + 3, 3},
                                                      {qint64(3) << 31, std::numeric_limits<qint32>::min()}};
    for (const auto& [size, kept] : rows) {
        t.set(size);
        EXPECT_EQ(t.value, kept) << size;
    }
}

// The gauge through whole transfers from the real server, as the runs drive it.
class GaugeDuringTransfers : public ::testing::Test {
protected:
    GaugeDuringTransfers() {
        // Bound before connecting, so events raised while connecting reach the gauge; the changes
        // they cause are then cleared, and a test's list starts with its own calls.
        client.setEvents(&window.handlers);
        client.Connect();
        window.changes.clear();
    }
    QString local(const QString& name) const { return dir.filePath(name); }

    test::FtpTestServer server;
    QTemporaryDir dir;
    Window window;
    // Declared last and so destroyed first, while the handlers it points to and the server it
    // talks to still exist.
    FtpClient client{QStringLiteral("IdFTP_MasterWEB"), server.settings()};
};

TEST_F(GaugeDuringTransfers, VersionFileBeforeAnyUpdaterStaysAtZeroPercent) {
    server.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    client.Get(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), local(QStringLiteral("v.ini")));
    // What the window drew each time it repainted, and what it shows after.
    ASSERT_FALSE(window.pump.repaints.empty());
    // TamanhoTotal is still 0, so work begin sets the maximum to 0 and every count is held at
    // position 0. The 100 percent that work begin shows for a moment is never drawn, because that
    // handler does not repaint.
    for (const Shown& s : window.pump.repaints)
        EXPECT_EQ(s.percent, 0) << s;
    EXPECT_EQ(shown(window.gauge), (Shown{0, 0, false, 0}));
}

TEST_F(GaugeDuringTransfers, UpdaterOfFiveMillionBytesRunsToFullThenShowsZeroAtWorkEnd) {
    const QString path = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
    server.putSized(path, 5000000);
    // The size has to be stored before Get, since work begin reads it from there when no expected
    // size comes with the event.
    window.tamanhoTotal.set(client.Size(path));
    ASSERT_EQ(window.tamanhoTotal.value, 5000000);
    client.Get(path, local(QStringLiteral("u.exe")));

    const std::vector<Shown>& c = window.changes;
    // Guards the indexes taken from both ends below: with five entries, c.size() - 3 is still 2.
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c[0], (Shown{100, 0, false, 0})) << "status of the transfer";
    EXPECT_EQ(c[1], (Shown{100, 100, false, 100})) << "work begin: position 100 against the maximum before";
    EXPECT_EQ(c[2], (Shown{5000000, 100, false, 0})) << "work begin: maximum from TamanhoTotal";
    EXPECT_EQ(c[c.size() - 3], (Shown{5000000, 5000000, false, 100})) << "last block";
    EXPECT_EQ(c[c.size() - 2], (Shown{5000000, 100, false, 0})) << "work end";
    EXPECT_EQ(c.back(), (Shown{5000000, 0, false, 0})) << "status at the end of the transfer";

    // Between, the window repainted at every block with a percentage that only grows.
    const std::vector<Shown>& r = window.pump.repaints;
    // 5000000 / 65536 is 76 in whole numbers, so at least 76 repaints are required. Equal
    // neighbours pass in the loop, since a block under 50000 bytes may not move the whole percent.
    ASSERT_GE(r.size(), 5000000u / (64 * 1024));
    for (std::size_t i = 1; i < r.size(); ++i)
        EXPECT_LE(r[i - 1].percent, r[i].percent);
    // Work end and the closing status lower the position without a repaint, so the last picture
    // drawn is that of the full count.
    EXPECT_EQ(r.back().percent, 100);
}

TEST_F(GaugeDuringTransfers, UnknownSizeShowsABusyGaugeAndTheDownloadGoesOn) {
    const QString path = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
    server.putSized(path, 1000000);
    // With the size refused, Size returns -1 instead of throwing, and that value is what makes the
    // gauge busy.
    server.setReply(QStringLiteral("SIZE"), QStringLiteral("550 Could not get file size."));
    window.tamanhoTotal.set(client.Size(path));
    ASSERT_EQ(window.tamanhoTotal.value, -1);

    EXPECT_EQ(client.Get(path, local(QStringLiteral("u.exe"))), 1000000);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("u.exe"))).size(), 1000000);
    ASSERT_FALSE(window.pump.repaints.empty());
    // Busy is set at work begin, ahead of the first block, so even the first repaint must show it.
    for (const Shown& s : window.pump.repaints)
        EXPECT_TRUE(s.busy) << s;
}

// Each client of the window takes its section of the deployment file; only those with
// handlers move the gauge, IdFTP_Contabo1 never does.
TEST(FtpClients, EachClientUsesItsSectionAndOnlyClientsWithHandlersMoveTheGauge) {
    test::FtpTestServer server;
    server.put(QStringLiteral("/versao.ini"), "[sistema]\r\nversao=1.0.0.0\r\n");
    test::Sandbox sandbox;
    QByteArray ini;
    for (const config::FtpClientProfile& p : config::kFtpClients) {
        // Each arg call fills the lowest markers still left: component and host take %1 and %2,
        // the port %3, user and password %4 and %5. Reordering the calls would mix up the keys.
        ini += QStringLiteral("[%1]\r\nhost=%2\r\nporta=%3\r\nusuario=%4\r\nsenha=%5\r\n")
                   .arg(QLatin1String(p.component), server.host())
                   .arg(server.port())
                   .arg(server.user(), server.password())
                   .toUtf8();
    }
    // Must be written before load(), which takes the clients' settings from it.
    sandbox.write(QString::fromLatin1(config::kDeploymentIni), ini);
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();

    for (const config::FtpClientProfile& p : config::kFtpClients) {
        SCOPED_TRACE(p.component);
        // A fresh window for each client, so changes caused by one cannot count for the next.
        Window window;
        window.tamanhoTotal.value = 10;
        auto client = makeFtpClient(QLatin1String(p.component), deployment, &window.handlers);
        // The sections written above give no time-out, so the profile's default has to apply.
        EXPECT_EQ(client->settings().replyTimeoutMs, p.defaultReplyTimeoutMs);
        client->Connect();
        client->Get(QStringLiteral("/versao.ini"), sandbox.at(QStringLiteral("c:\\qvtSistemas\\versao.ini")));
        client->Disconnect();
        // Every client was offered the same kind of handlers; an empty change list after a whole
        // download shows that they were not bound.
        EXPECT_EQ(!window.changes.empty(), p.hasHandlers);
    }
}

} // namespace
} // namespace atualizar::update
