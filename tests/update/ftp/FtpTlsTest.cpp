// FTP over TLS against the real test server offering explicit TLS with a certificate made on
// the spot: what each tls setting accepts, that exigir never sends the login in the clear and
// tentar says so in the log when it does; and that the steps curl bounds by its connect time-out
// (TLS handshakes, a proxy's tunnel) end within the reply time-out when the peer falls silent.

#include "FtpEventLog.h"
#include "config/Deployment.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/LogFile.h"
#include "support/FtpTestServer.h"
#include "support/RowName.h"
#include "support/SilentServer.h"
#include "update/sources/FtpClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace atualizar::update {
namespace {

using test::FtpTestServer;
using Tls = config::FtpTls;

const QString kUpdater = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");

// What the client's login under each setting comes to.
enum class Login {
    Refused,     // fails before the login: neither user name nor password left
    RefusedLate, // fails after the login went out under TLS
    Encrypted,   // control and data under TLS (AUTH TLS ... PROT P)
    Plain,       // control and data in the clear
};

struct TlsCase {
    const char* name;
    FtpTestServer::Tls server;
    Tls client;
    bool trustCertificate = false; // ca= names the server's certificate
    const char* caFile = nullptr;  // else ca= names this file
    const char* command = nullptr; // the server answers this command with `reply`
    const char* reply = nullptr;
    Login login = Login::Encrypted;
    const char* refusal = nullptr; // a part of the error, for the refused logins
    bool plainLoginLogged = false; // the log warns that the login went out in the clear
};

// Names the row in test listings.
void PrintTo(const TlsCase& row, std::ostream* os) {
    *os << row.name;
}

const TlsCase kCases[] = {
    {.name = "Exigir_TlsServer",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Exigir,
     .trustCertificate = true},
    {.name = "Exigir_PlainServer",
     .server = FtpTestServer::Tls::None,
     .client = Tls::Exigir,
     .trustCertificate = true,
     .login = Login::Refused,
     .refusal = "não aceitou FTP com TLS"},
    {.name = "Exigir_AuthRefusedOnTheWay",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Exigir,
     .trustCertificate = true,
     .command = "AUTH",
     .reply = "500 Command not understood.",
     .login = Login::Refused,
     .refusal = "não aceitou FTP com TLS"},
    {.name = "Exigir_ProtRefused",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Exigir,
     .trustCertificate = true,
     .command = "PROT",
     .reply = "534 Request denied for policy reasons.",
     .login = Login::RefusedLate,
     .refusal = "usuário e senha foram enviados sob TLS, mas o servidor não aceitou proteger a conexão de dados"},
    {.name = "Exigir_UntrustedCertificate",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Exigir,
     .login = Login::Refused,
     .refusal = "certificado TLS do servidor"},
    // Alike on both systems (libcurl on Windows would go on without the file).
    {.name = "Exigir_CaFileMissing",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Exigir,
     .caFile = "/nonexistent/ca.pem",
     .login = Login::Refused,
     .refusal = "o arquivo de certificados indicado em ca= não pôde ser lido"},
    {.name = "Exigir_CertificateOfAnotherHost",
     .server = FtpTestServer::Tls::OfferedAsOtherHost,
     .client = Tls::Exigir,
     .trustCertificate = true,
     .login = Login::Refused,
     .refusal = "certificado TLS do servidor"},
    {.name = "Tentar_TlsServer",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Tentar,
     .trustCertificate = true},
    {.name = "Tentar_PlainServer",
     .server = FtpTestServer::Tls::None,
     .client = Tls::Tentar,
     .login = Login::Plain,
     .plainLoginLogged = true},
    // An attacker on the way refuses AUTH: tentar goes on in the clear, and the log says so.
    {.name = "Tentar_AuthRefusedOnTheWay",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Tentar,
     .trustCertificate = true,
     .command = "AUTH",
     .reply = "500 Command not understood.",
     .login = Login::Plain,
     .plainLoginLogged = true},
    {.name = "Tentar_UntrustedCertificateIsNoDowngrade",
     .server = FtpTestServer::Tls::Offered,
     .client = Tls::Tentar,
     .login = Login::Refused,
     .refusal = "certificado TLS do servidor"},
    {.name = "Nao_TlsServer", .server = FtpTestServer::Tls::Offered, .client = Tls::Nao, .login = Login::Plain},
    {.name = "InvalidValue",
     .server = FtpTestServer::Tls::None,
     .client = Tls::Invalid,
     .login = Login::Refused,
     .refusal = "não é nao, tentar nem exigir"},
};

// The diagnostics log of one test, in a folder of its own.
class TestLog final {
public:
    TestLog() { diagnostics::install(&m_log); }
    ~TestLog() { diagnostics::install(nullptr); }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    QString text() const {
        QFile f(m_log.path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    diagnostics::LogFile m_log{m_dir.filePath(QStringLiteral("atualizar.log"))};
};

class FtpTls : public testing::TestWithParam<TlsCase> {};

TEST_P(FtpTls, ConnectsOnlyAsTheSettingAllows) {
    const TlsCase& c = GetParam();
    FtpTestServer server(c.server);
    const QByteArray updater = test::randomBytes(300000);
    server.put(kUpdater, updater);
    if (c.command)
        server.setReply(QString::fromLatin1(c.command), QString::fromUtf8(c.reply));
    config::FtpSettings settings = server.settings();
    settings.tls = c.client;
    if (c.trustCertificate)
        settings.ca = server.certificateFile();
    else if (c.caFile)
        settings.ca = QString::fromUtf8(c.caFile);
    FtpClient client(QStringLiteral("IdFTP_MasterWEB"), settings);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("u.exe"));
    TestLog diagnosticsLog;

    const auto commands = [&] { return server.commands().join(QLatin1Char('|')).toStdString(); };
    const QString user = QStringLiteral("USER ") + server.user();
    if (c.login == Login::Refused || c.login == Login::RefusedLate) {
        try {
            client.Connect();
            FAIL() << "connected";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.refusal))) << e.text().toStdString();
            EXPECT_FALSE(e.text().contains(server.password()));
            if (c.login == Login::RefusedLate) {
                EXPECT_FALSE(e.text().contains(QStringLiteral("nem usuário nem senha foram enviados")))
                    << e.text().toStdString();
            }
        }
        EXPECT_FALSE(client.Connected());
        const QStringList log = server.commands();
        if (c.login == Login::Refused) {
            for (const QString& line : log)
                EXPECT_FALSE(line.startsWith(QLatin1String("USER")) || line.startsWith(QLatin1String("PASS")))
                    << line.toStdString();
        } else {
            EXPECT_GE(log.indexOf(QStringLiteral("AUTH TLS")), 0) << commands();
            EXPECT_LT(log.indexOf(QStringLiteral("AUTH TLS")), log.indexOf(user)) << commands();
        }
        EXPECT_FALSE(diagnosticsLog.text().contains(QStringLiteral("aviso:"))) << diagnosticsLog.text().toStdString();
        return;
    }

    client.Connect();
    QStringList listing;
    client.List(listing, kUpdater);
    EXPECT_EQ(listing, QStringList{QStringLiteral("Tessavin_Atualizador_ERP.exe")});
    EXPECT_EQ(client.Get(kUpdater, local), updater.size());
    QFile got(local);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), updater);
    client.Disconnect();

    const QStringList sent = server.commands();
    const qsizetype auth = sent.indexOf(QStringLiteral("AUTH TLS"));
    const qsizetype login = sent.indexOf(user);
    ASSERT_GE(login, 0) << commands();
    if (c.login == Login::Encrypted) {
        EXPECT_GE(auth, 0);
        EXPECT_LT(auth, login) << "the login went out before TLS";
        EXPECT_TRUE(sent.contains(QStringLiteral("PROT P"))) << commands();
    } else {
        EXPECT_FALSE(sent.contains(QStringLiteral("PROT P")));
    }
    const QStringList warnings = diagnosticsLog.text().split(QLatin1Char('\n')).filter(QStringLiteral("aviso:"));
    ASSERT_EQ(warnings.size(), c.plainLoginLogged ? 1 : 0) << diagnosticsLog.text().toStdString();
    if (c.plainLoginLogged) {
        const QString& warning = warnings.first();
        EXPECT_TRUE(warning.contains(QStringLiteral("o servidor 127.0.0.1:%1 recusou FTP com TLS").arg(server.port())))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(QStringLiteral("usuário e senha foram enviados sem criptografia")))
            << warning.toStdString();
        if (c.reply) {
            EXPECT_TRUE(warning.contains(QString::fromUtf8(c.reply))) << warning.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FtpTls, testing::ValuesIn(kCases), test::RowName());

// ---------------------------------------------------------------------------------------
// Steps curl bounds by its connect time-out, not by the reply time-out: the TLS handshakes
// (curl 7.88 runs them as one blocking call) and a proxy's tunnel. A peer that accepts and
// then says nothing ends each within the reply time-out, and the error names the step.

using Clock = std::chrono::steady_clock;

constexpr int kReplyTimeoutMs = 1000;
// Generous for a loaded machine under the sanitizers; far from curl's own 300 s.
constexpr int kSlackMs = 2000;
// A row the client does not bound is given up after this: it fails in seconds, not minutes.
constexpr std::chrono::seconds kGiveUpAfter{15};

// Runs `giveUp` once `after` has passed, unless destroyed first.
class GiveUpLater final {
public:
    GiveUpLater(std::chrono::seconds after, std::function<void()> giveUp)
        : m_thread([this, after, giveUp = std::move(giveUp)] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, after, [this] { return m_finished; }))
                  giveUp();
          }) {}
    ~GiveUpLater() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    GiveUpLater(const GiveUpLater&) = delete;
    GiveUpLater& operator=(const GiveUpLater&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread; // last: starts once the rest is ready
};

// Counts how often the window would have handled its messages.
class CountingPump final : public IMessagePump {
public:
    void processMessages() override { ++calls; }
    int calls = 0;
};

// The peers of a row: the FTP server offering TLS, and a host that accepts and never speaks.
struct Peers {
    FtpTestServer server{FtpTestServer::Tls::Offered};
    test::SilentServer silent;
};

struct StalledStep {
    const char* name;
    std::function<void(Peers&, config::FtpSettings&)> arrange;
    bool connectFirst; // the stall is on a data connection
    const char* expected;
    bool windowKept; // curl waits without blocking: the window handles its messages
};

void PrintTo(const StalledStep& row, std::ostream* os) {
    *os << row.name;
}

const StalledStep kStalledSteps[] = {
    {.name = "ControlHandshake",
     .arrange =
         [](Peers& p, config::FtpSettings&) {
             p.server.answerThenFallSilent(QStringLiteral("AUTH"), QStringLiteral("234 AUTH TLS successful."),
                                           kGiveUpAfter);
         },
     .connectFirst = false,
     .expected = "a negociação TLS da conexão de controle não terminou no tempo limite de 1000 ms",
     .windowKept = false},
    // The passive reply names the silent host's port: the data connection opens and its
    // handshake gets no answer.
    {.name = "DataHandshake",
     .arrange =
         [](Peers& p, config::FtpSettings&) {
             p.server.setReply(QStringLiteral("EPSV"),
                               QStringLiteral("229 Entering Extended Passive Mode (|||%1|)").arg(p.silent.port()));
         },
     .connectFirst = true,
     .expected = "a negociação TLS da conexão de dados não terminou no tempo limite de 1000 ms",
     .windowKept = false},
    {.name = "ProxyTunnel",
     .arrange =
         [](Peers& p, config::FtpSettings& s) {
             s.proxy.url = QStringLiteral("http://127.0.0.1:%1").arg(p.silent.port());
         },
     .connectFirst = false,
     .expected = "o proxy não respondeu no tempo limite de 1000 ms",
     .windowKept = true},
    {.name = "SilentHost",
     .arrange = [](Peers& p, config::FtpSettings& s) { s.port = p.silent.port(); },
     .connectFirst = false,
     .expected = "o servidor não respondeu no tempo limite de 1000 ms",
     .windowKept = true},
    // Not a step of curl's: the reply to RETR, once the data connection is open, is waited
    // for as any reply, and named so.
    {.name = "RetrievalReply",
     .arrange = [](Peers& p, config::FtpSettings&) { p.server.stall(QStringLiteral("RETR")); },
     .connectFirst = true,
     .expected = "o servidor não respondeu no tempo limite de 1000 ms",
     .windowKept = true},
};

class FtpStalledStep : public testing::TestWithParam<StalledStep> {};

TEST_P(FtpStalledStep, EndsWithinTheReplyTimeOutAndSaysWhichStep) {
    const StalledStep& row = GetParam();
    Peers peers;
    peers.server.put(kUpdater, test::randomBytes(1000));
    config::FtpSettings settings = peers.server.settings(kReplyTimeoutMs);
    settings.tls = Tls::Exigir;
    settings.ca = peers.server.certificateFile();
    row.arrange(peers, settings);
    FtpClient client(QStringLiteral("IdFTP_MasterWEB"), settings);
    CountingPump pump;
    client.setWaitPump(&pump);
    QTemporaryDir dir;
    if (row.connectFirst)
        client.Connect();
    pump.calls = 0;

    GiveUpLater giveUp(kGiveUpAfter, [&] {
        peers.silent.hangUp();
        client.Abort();
    });
    const Clock::time_point start = Clock::now();
    try {
        if (row.connectFirst)
            client.Get(kUpdater, dir.filePath(QStringLiteral("u.exe")));
        else
            client.Connect();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(row.expected))) << e.text().toStdString();
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(elapsedMs, kReplyTimeoutMs + kSlackMs);
    EXPECT_FALSE(client.Connected());
    if (row.windowKept) {
        EXPECT_GE(pump.calls, 3) << "the window was not kept alive during the wait";
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FtpStalledStep, testing::ValuesIn(kStalledSteps), test::RowName());

} // namespace
} // namespace atualizar::update
