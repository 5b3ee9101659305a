// FTP over TLS against the real test server offering explicit TLS with a certificate made on
// the spot: what each tls setting accepts, and that exigir never sends the login in the clear.

#include "FtpEventLog.h"
#include "config/Deployment.h"
#include "core/Error.h"
#include "support/FtpTestServer.h"
#include "update/FtpClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace atualizar::update {
namespace {

using test::FtpTestServer;
using Tls = config::FtpTls;

const QString kUpdater = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");

struct TlsCase {
    const char* name;
    FtpTestServer::Tls server;
    Tls client;
    bool trustCertificate;  // ca= names the server's certificate
    const char* refusal;    // nullptr: the transfer works; else a part of the error
    bool encrypted = false; // control and data under TLS (AUTH TLS ... PROT P)
};

// Names the row in test listings.
void PrintTo(const TlsCase& row, std::ostream* os) {
    *os << row.name;
}

const TlsCase kCases[] = {
    {"Exigir_TlsServer", FtpTestServer::Tls::Offered, Tls::Exigir, true, nullptr, true},
    {"Exigir_PlainServer", FtpTestServer::Tls::None, Tls::Exigir, true, "não aceitou FTP com TLS"},
    {"Exigir_UntrustedCertificate", FtpTestServer::Tls::Offered, Tls::Exigir, false, "certificado TLS do servidor"},
    {"Exigir_CertificateOfAnotherHost", FtpTestServer::Tls::OfferedAsOtherHost, Tls::Exigir, true,
     "certificado TLS do servidor"},
    {"Tentar_TlsServer", FtpTestServer::Tls::Offered, Tls::Tentar, true, nullptr, true},
    {"Tentar_PlainServer", FtpTestServer::Tls::None, Tls::Tentar, false, nullptr, false},
    {"Tentar_UntrustedCertificateIsNoDowngrade", FtpTestServer::Tls::Offered, Tls::Tentar, false,
     "certificado TLS do servidor"},
    {"Nao_TlsServer", FtpTestServer::Tls::Offered, Tls::Nao, false, nullptr, false},
    {"InvalidValue", FtpTestServer::Tls::None, Tls::Invalid, false, "não é nao, tentar nem exigir"},
};

class FtpTls : public testing::TestWithParam<TlsCase> {};

TEST_P(FtpTls, ConnectsOnlyAsTheSettingAllows) {
    const TlsCase& c = GetParam();
    FtpTestServer server(c.server);
    const QByteArray updater = test::randomBytes(300000);
    server.put(kUpdater, updater);
    config::FtpSettings settings = server.settings();
    settings.tls = c.client;
    if (c.trustCertificate)
        settings.ca = server.certificateFile();
    FtpClient client(QStringLiteral("IdFTP_MasterWEB"), settings);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("u.exe"));

    if (c.refusal) {
        try {
            client.Connect();
            FAIL() << "connected";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.refusal))) << e.text().toStdString();
            EXPECT_FALSE(e.text().contains(server.password()));
        }
        EXPECT_FALSE(client.Connected());
        // Refused before the login: neither the user name nor the password left.
        for (const QString& line : server.commands())
            EXPECT_FALSE(line.startsWith(QLatin1String("USER")) || line.startsWith(QLatin1String("PASS")))
                << line.toStdString();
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

    const QStringList log = server.commands();
    const qsizetype auth = log.indexOf(QStringLiteral("AUTH TLS"));
    const qsizetype user = log.indexOf(QStringLiteral("USER ") + server.user());
    ASSERT_GE(user, 0) << log.join(QLatin1Char('|')).toStdString();
    if (c.encrypted) {
        EXPECT_GE(auth, 0);
        EXPECT_LT(auth, user) << "the login went out before TLS";
        EXPECT_TRUE(log.contains(QStringLiteral("PROT P"))) << log.join(QLatin1Char('|')).toStdString();
    } else {
        EXPECT_FALSE(log.contains(QStringLiteral("PROT P")));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, FtpTls, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::update
