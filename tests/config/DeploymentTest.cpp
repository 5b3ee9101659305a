// The FTP settings of the deployment file as the clients get them: the tls values, and TLS
// following the server and account a section borrows; what in the file stops a run before
// it connects, in the words the technician reads.

#include "config/Deployment.h"

#include "support/QtPrinters.h"
#include "support/RowName.h"
#include "support/Sandbox.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace atualizar::config {
namespace {

// Checks how the text of the deployment file becomes FTP settings, and which mistakes in it are
// reported before a run connects. Two tables drive most of it, one for the values of tls and one
// for whole files with the lines they must produce; the row names label the tests in listings. A
// plain test between them covers a section that borrows from another. Files are written to a
// sandboxed drive first and read through the ordinary loading functions afterwards. The problem
// table checks each file twice, as a list of lines and as the text of the error thrown.
struct TlsValue {
    const char* name;
    // What stands after "tls=" in the file, in UTF-8 because one row has a tilde.
    const char* text;
    FtpTls tls;
};

// Names the row in test listings.
void PrintTo(const TlsValue& row, std::ostream* os) {
    *os << row.name;
}

// Adds nothing to the parameter; it exists to give the suite its name.
class TlsValues : public testing::TestWithParam<TlsValue> {};

TEST_P(TlsValues, ReadWithoutRegardToCaseOrBlanks) {
    EXPECT_EQ(parseFtpTls(QString::fromUtf8(GetParam().text)), GetParam().tls);
}

// An empty value means plain FTP, and "Não" equals "nao". Anything unknown becomes Invalid instead
// of falling back to plain FTP: "sim" does not say which mode is wanted, and in "exigir ;
// obrigatório" the would-be comment is part of the value.
INSTANTIATE_TEST_SUITE_P(Texts, TlsValues,
                         testing::Values(TlsValue{"Empty", "", FtpTls::Nao}, TlsValue{"Nao", "nao", FtpTls::Nao},
                                         TlsValue{"NaoWithTilde", "Não", FtpTls::Nao},
                                         TlsValue{"Tentar", "tentar", FtpTls::Tentar},
                                         TlsValue{"ExigirCapitalsAndBlanks", " EXIGIR ", FtpTls::Exigir},
                                         TlsValue{"Sim", "sim", FtpTls::Invalid},
                                         TlsValue{"WithAComment", "exigir ; obrigatório", FtpTls::Invalid}),
                         [](const testing::TestParamInfo<TlsValue>& info) { return std::string(info.param.name); });

TEST(DeploymentFtp, TheSecondConnectionBorrowsTlsWithTheServerAndAccount) {
    // Has to exist before load(), which takes no path and finds the file that was written here.
    test::Sandbox drive;
    // There is no [IdFTP_Contabo1] section at all, which is what makes that connection borrow.
    // [IdFTP_LocaWeb] has a host but no tls line, so it shows what a section with its own server
    // gets.
    drive.write(QString::fromLatin1(kDeploymentIni), "[IdFTP_MasterWEB]\r\nhost=ftp.exemplo\r\nusuario=u\r\nsenha=s\r\n"
                                                     "tls=exigir\r\nca=c:\\qvtSistemas\\ftp-ca.pem\r\n"
                                                     "[IdFTP_LocaWeb]\r\nhost=outro.exemplo\r\n");
    const DeploymentSettings settings = DeploymentSettings::load();
    const FtpSettings second = settings.ftp(QStringLiteral("IdFTP_Contabo1"));
    EXPECT_EQ(second.host, QStringLiteral("ftp.exemplo"));
    // Borrowing the server and account without this would send the same password over a plain
    // connection.
    EXPECT_EQ(second.tls, FtpTls::Exigir);
    EXPECT_EQ(second.ca, QStringLiteral("c:\\qvtSistemas\\ftp-ca.pem"));
    // A section of its own keeps its own (here: the default, plain FTP).
    EXPECT_EQ(settings.ftp(QStringLiteral("IdFTP_LocaWeb")).tls, FtpTls::Nao);
}

struct ProblemCase {
    const char* name;
    const char* ini; // the deployment file; nullptr: there is none
    // The kind of run. It decides whether [espelhos] matters, since that section lists its
    // addresses under these names.
    const char* run;
    // The FTP sections this run connects with, passed on to both functions under test.
    QStringList clients;
    // May contain {where}, which the test fills in. An empty list means that the file must be
    // accepted.
    QStringList problems; // exactly these lines, in this order
};

// Googletest finds this by the argument's type, so it has to stay in the same namespace as the
// struct.
void PrintTo(const ProblemCase& row, std::ostream* os) {
    *os << row.name;
}

class Problems : public testing::TestWithParam<ProblemCase> {};

TEST_P(Problems, NameTheKeyTheSectionAndTheFile) {
    const ProblemCase& c = GetParam();
    test::Sandbox drive;
    // With a null text nothing is written, so the file is truly absent and not merely empty.
    if (c.ini)
        drive.write(QString::fromLatin1(kDeploymentIni), c.ini);
    // Present in every row, so a ca= line naming it is fine and only another name, such as
    // outro-ca.pem, is reported as missing.
    drive.write(QStringLiteral("c:\\qvtSistemas\\ftp-ca.pem"), "certificado");
    // Where drive C is a folder of this machine, the missing file's line says where it looked.
    const QString local = drive.at(QString::fromLatin1(kDeploymentIni));
    // Empty when the sandbox path is the drive C path itself, compared without case and with "/"
    // on both sides; otherwise the text the message adds about the folder really searched.
    const QString where =
        local.compare(QDir::fromNativeSeparators(QString::fromLatin1(kDeploymentIni)), Qt::CaseInsensitive) == 0
            ? QString()
            : QStringLiteral(" (procurado em \"%1\")").arg(QDir::toNativeSeparators(local));
    QStringList expected;
    // The table is fixed text and cannot know the sandbox's folder, so the placeholder is replaced
    // here, on a copy of each line.
    for (const QString& line : c.problems)
        expected.append(QString(line).replace(QStringLiteral("{where}"), where));
    // Compared as one joined text, so a missing, extra or reordered line fails, and the output
    // shows both lists in full.
    EXPECT_EQ(deploymentProblems(QString::fromUtf8(c.run), c.clients).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    if (expected.isEmpty()) {
        // The two functions must agree: no lines, no exception.
        EXPECT_NO_THROW(requireUsableDeployment(QString::fromUtf8(c.run), c.clients));
    } else {
        try {
            requireUsableDeployment(QString::fromUtf8(c.run), c.clients);
            // Reached only if nothing was thrown; without it a call that wrongly accepts the file
            // would pass.
            ADD_FAILURE() << "no error";
        } catch (const DeploymentError& e) {
            // The heading already carries the first "- " and the join adds the others, so lines a
            // and b would read "- a", then "- b".
            EXPECT_EQ(e.text().toStdString(),
                      (QStringLiteral("O arquivo de configuração não permite a atualização:\n- ") +
                       expected.join(QStringLiteral("\n- ")))
                          .toStdString());
        }
    }
}

const QString kMaster = QStringLiteral("IdFTP_MasterWEB");
const QString kSecond = QStringLiteral("IdFTP_Contabo1");
const QString kKing = QStringLiteral("IdFTP_KingHost");
// A macro and not a constant, because adjacent string literals join only at compile time. It ends
// inside the section, so text that follows, such as "porta=abc", belongs to [IdFTP_MasterWEB]
// until the next header.
#define ATUALIZAR_MASTER "[IdFTP_MasterWEB]\r\nhost=ftp.exemplo\r\nusuario=u\r\nsenha=s\r\n"

// Similar rows differ in one point. A missing section and an empty one get different messages. A
// bad port in a borrowed section is reported once, though two connections use it. A value holding
// ";" earns an extra hint about comments, which "abc" does not. The same bad timeout in [espelhos]
// counts when the section has an address for producao, and is ignored when it has one only for
// testes. A number that is whole but out of range, like port 70000, has its own wording.
INSTANTIATE_TEST_SUITE_P(
    Rows, Problems,
    testing::Values(
        ProblemCase{
            "none", ATUALIZAR_MASTER "porta=2121\r\ntimeout_resposta=9000\r\n", "producao", {kMaster, kSecond}, {}},
        ProblemCase{"no_file",
                    nullptr,
                    "producao",
                    {kMaster, kSecond},
                    {QStringLiteral("o arquivo de configuração c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não foi "
                                    "encontrado{where}")}},
        ProblemCase{
            "empty_section",
            ATUALIZAR_MASTER "[IdFTP_KingHost]\r\n",
            "servidor2",
            {kKing},
            {QStringLiteral("host vazio em [IdFTP_KingHost] do arquivo c:\\qvtSistemas\\Atualizar_TESSAVIN.ini")}},
        ProblemCase{"missing_section",
                    ATUALIZAR_MASTER,
                    "servidor2",
                    {kKing},
                    {QStringLiteral("a seção [IdFTP_KingHost] não está no arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini: é nela que ficam host, porta, usuario e "
                                    "senha do servidor")}},
        // An empty section of the second connection borrows nothing: its own host is empty.
        ProblemCase{
            "empty_second_section",
            ATUALIZAR_MASTER "[IdFTP_Contabo1]\r\n",
            "producao",
            {kMaster, kSecond},
            {QStringLiteral("host vazio em [IdFTP_Contabo1] do arquivo c:\\qvtSistemas\\Atualizar_TESSAVIN.ini")}},
        ProblemCase{"port_not_a_number",
                    ATUALIZAR_MASTER "porta=abc\r\n",
                    "producao",
                    {kMaster, kSecond},
                    // The second connection borrows the section: said once.
                    {QStringLiteral("o valor de porta na seção [IdFTP_MasterWEB] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"abc\")")}},
        ProblemCase{"port_with_a_comment",
                    ATUALIZAR_MASTER "porta=2121 ; FTP\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de porta na seção [IdFTP_MasterWEB] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"2121 ; FTP\"); "
                                    "um \";\" no meio da linha não começa um comentário: escreva o comentário numa "
                                    "linha própria")}},
        ProblemCase{"port_out_of_range",
                    ATUALIZAR_MASTER "porta=70000\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de porta na seção [IdFTP_MasterWEB] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não está entre 1 e 65535 (\"70000\")")}},
        ProblemCase{"reply_timeout_with_a_unit",
                    ATUALIZAR_MASTER "timeout_resposta=9s\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de timeout_resposta na seção [IdFTP_MasterWEB] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"9s\")")}},
        ProblemCase{"data_timeout_of_the_second_section",
                    ATUALIZAR_MASTER "[IdFTP_Contabo1]\r\nhost=h\r\ntimeout_dados=trinta\r\n",
                    "producao",
                    {kMaster, kSecond},
                    {QStringLiteral("o valor de timeout_dados na seção [IdFTP_Contabo1] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"trinta\")")}},
        ProblemCase{"ca_file_missing",
                    ATUALIZAR_MASTER "ca=c:\\qvtSistemas\\outro-ca.pem\r\n[IdFTP_LocaWeb]\r\nhost=h\r\n"
                                     "ca=c:\\qvtSistemas\\ftp-ca.pem\r\n",
                    "lw",
                    {kMaster, QStringLiteral("IdFTP_LocaWeb")},
                    {QStringLiteral("o arquivo de certificados indicado em ca= na seção [IdFTP_MasterWEB] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não existe: "
                                    "\"c:\\qvtSistemas\\outro-ca.pem\"")}},
        // [espelhos] counts only for a run that has mirrors.
        ProblemCase{"mirror_timeout_of_a_run_with_mirrors",
                    ATUALIZAR_MASTER "[espelhos]\r\nproducao=https://cdn.exemplo/at\r\ntimeout_conexao=10 s\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de timeout_conexao na seção [espelhos] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"10 s\")")}},
        ProblemCase{"mirror_timeout_of_another_run",
                    ATUALIZAR_MASTER "[espelhos]\r\ntestes=https://cdn.exemplo/at\r\ntimeout_conexao=10 s\r\n",
                    "producao",
                    {kMaster},
                    {}},
        // A mirror that cannot be trusted fails alone; the run goes on with the next source.
        ProblemCase{"mirror_ca_missing_is_left_to_the_mirror",
                    ATUALIZAR_MASTER "[espelhos]\r\nproducao=https://cdn.exemplo/at\r\nca=c:\\qvtSistemas\\nao.pem\r\n",
                    "producao",
                    {kMaster},
                    {}},
        ProblemCase{"database_lock_timeout",
                    ATUALIZAR_MASTER "[firebird]\r\ntimeout_bloqueio=dez\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de timeout_bloqueio na seção [firebird] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"dez\")")}},
        ProblemCase{"largest_download_in_words",
                    ATUALIZAR_MASTER "[atualizacao]\r\ntamanho_maximo=1 GiB\r\n",
                    "producao",
                    {kMaster},
                    {QStringLiteral("o valor de tamanho_maximo na seção [atualizacao] do arquivo "
                                    "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não é um número inteiro (\"1 GiB\")")}},
        // Zero or less takes the default, as before; an empty value too.
        ProblemCase{"zero_and_empty_take_the_default",
                    ATUALIZAR_MASTER "porta=\r\ntimeout_dados=0\r\n[firebird]\r\ntimeout_conexao=-1\r\n",
                    "producao",
                    {kMaster},
                    {}}),
    test::RowName());

#undef ATUALIZAR_MASTER

} // namespace
} // namespace atualizar::config
