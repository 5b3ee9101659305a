// The FTP settings of the deployment file as the clients get them: the tls values, and TLS
// following the server and account a section borrows.

#include "config/Deployment.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace atualizar::config {
namespace {

struct TlsValue {
    const char* name;
    const char* text;
    FtpTls tls;
};

// Names the row in test listings.
void PrintTo(const TlsValue& row, std::ostream* os) {
    *os << row.name;
}

class TlsValues : public testing::TestWithParam<TlsValue> {};

TEST_P(TlsValues, ReadWithoutRegardToCaseOrBlanks) {
    EXPECT_EQ(parseFtpTls(QString::fromUtf8(GetParam().text)), GetParam().tls);
}

INSTANTIATE_TEST_SUITE_P(Texts, TlsValues,
                         testing::Values(TlsValue{"Empty", "", FtpTls::Nao}, TlsValue{"Nao", "nao", FtpTls::Nao},
                                         TlsValue{"NaoWithTilde", "Não", FtpTls::Nao},
                                         TlsValue{"Tentar", "tentar", FtpTls::Tentar},
                                         TlsValue{"ExigirCapitalsAndBlanks", " EXIGIR ", FtpTls::Exigir},
                                         TlsValue{"Sim", "sim", FtpTls::Invalid},
                                         TlsValue{"WithAComment", "exigir ; obrigatório", FtpTls::Invalid}),
                         [](const testing::TestParamInfo<TlsValue>& info) { return std::string(info.param.name); });

TEST(DeploymentFtp, TheSecondConnectionBorrowsTlsWithTheServerAndAccount) {
    test::Sandbox drive;
    drive.write(QString::fromLatin1(kDeploymentIni), "[IdFTP_MasterWEB]\r\nhost=ftp.exemplo\r\nusuario=u\r\nsenha=s\r\n"
                                                     "tls=exigir\r\nca=c:\\qvtSistemas\\ftp-ca.pem\r\n"
                                                     "[IdFTP_LocaWeb]\r\nhost=outro.exemplo\r\n");
    const DeploymentSettings settings = DeploymentSettings::load();
    const FtpSettings second = settings.ftp(QStringLiteral("IdFTP_Contabo1"));
    EXPECT_EQ(second.host, QStringLiteral("ftp.exemplo"));
    EXPECT_EQ(second.tls, FtpTls::Exigir);
    EXPECT_EQ(second.ca, QStringLiteral("c:\\qvtSistemas\\ftp-ca.pem"));
    // A section of its own keeps its own (here: the default, plain FTP).
    EXPECT_EQ(settings.ftp(QStringLiteral("IdFTP_LocaWeb")).tls, FtpTls::Nao);
}

} // namespace
} // namespace atualizar::config
