// The decisions of a run that need no server: which files each run takes for a product line,
// whether a finished download may replace the updater, and which release channel each run takes.

#include "update/DownloadChecks.h"
#include "update/UpdateRun.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace atualizar::update {
namespace {

// Expected values for the path rows. They are compared as exact strings, so letter case counts:
// the programs sit under "qvtTessavin_COMMERCE_ERP" while the version files are expected under
// "qvtTessavin_Commerce_erp". Bringing the two spellings into line here would fail the rows unless
// resolvePaths changes with them.
constexpr const char* kErpExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe";
constexpr const char* kPafExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_PAF\\Tessavin_PAF.exe";
constexpr const char* kErpLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini";
// Expected by a single row, Production with major 15. The TestServer and LW rows with major 15
// take the ERP updater too, but keep versaoonline.ini as their local version file.
constexpr const char* kErpLocalErp = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini";
constexpr const char* kPafLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_paf\\versaoonline.ini";
constexpr const char* kPlain = "c:\\qvtutils\\Tessavin_Atualizador.exe";
// The updater expected for major 15 in Production, TestServer and LW. The CB and Servidor2 rows
// with major 15 still expect kPlain.
constexpr const char* kErp = "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe";

// One call of resolvePaths and what it must give: run, major and folder go in, the rest is
// expected back. The expected paths default to "" so that a row with served set to false can end
// there, since the test returns before it compares them.
struct PathCase {
    const char* name;
    RunId run;
    // Decides between the ERP and the plain files in the Production, TestServer and LW rows: 15
    // gives the ERP updater, while 14, 9 and 0 give the plain one.
    int major;
    // The product line's folder name. In the plain rows of most runs it becomes a part of the
    // remote path: "commerce_paf" gives "/contratos/commerce_paf/versaoonline.ini" for Production.
    // With major 15, Production, TestServer and LW look in tessavin_erp even though the folder
    // given is "commerce_erp".
    const char* folder;
    bool served; // false: the run has no files for this folder name
    const char* installedExe = "";
    // Absolute on the server for every run here but CB, whose rows expect a relative path, with a
    // backslash when there is a subfolder: "tessavin_erp\versaoonline.ini".
    const char* remoteVersion = "";
    const char* localVersion = "";
    const char* remoteUpdater = "";
    const char* localUpdater = "";
};

// The rows pin where the runs differ. Production with "commerce_paf" changes the remote folder but
// still expects the ERP program and local version file, whereas Servidor1 and Servidor2 switch to
// the PAF ones. CB knows two exact names, "commerce_erp" and "tessavin_erp": "Commerce_ERP",
// "commerce_paf" and "" give no paths at all. Servidor1 does serve an empty name: it takes the PAF
// files and leaves a double slash in "/www/contratos//versaoonline.ini".
const PathCase kPathCases[] = {
    {"Production_Erp15", RunId::Production, 15, "commerce_erp", true, kErpExe,
     "/contratos/tessavin_erp/versaoonlineerp.ini", kErpLocalErp,
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErp},
    {"Production_Standard14", RunId::Production, 14, "commerce_erp", true, kErpExe,
     "/contratos/commerce_erp/versaoonline.ini", kErpLocal, "/contratos/commerce_erp/Tessavin_Atualizador.exe", kPlain},
    {"Production_NoVersion0", RunId::Production, 0, "commerce_paf", true, kErpExe,
     "/contratos/commerce_paf/versaoonline.ini", kErpLocal, "/contratos/commerce_paf/Tessavin_Atualizador.exe", kPlain},
    {"TestServer_Erp15", RunId::TestServer, 15, "commerce_erp", true, kErpExe,
     "/www/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
     "/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErp},
    {"TestServer_Standard9", RunId::TestServer, 9, "commerce_erp", true, kErpExe,
     "/www/contratos/commerce_erp/versaoonline.ini", kErpLocal, "/www/contratos/commerce_erp/Tessavin_Atualizador.exe",
     kPlain},
    {"LW_Erp15", RunId::LW, 15, "commerce_erp", true, kErpExe, "/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErp},
    {"LW_Standard14", RunId::LW, 14, "tessavin_erp", true, kErpExe, "/contratos/tessavin_erp/versaoonline.ini",
     kErpLocal, "/contratos/tessavin_erp/Tessavin_Atualizador.exe", kPlain},
    {"CB_Commerce", RunId::CB, 15, "commerce_erp", true, kErpExe, "versaoonline.ini", kErpLocal,
     "Tessavin_Atualizador.exe", kPlain},
    {"CB_Tessavin", RunId::CB, 15, "tessavin_erp", true, kErpExe, "tessavin_erp\\versaoonline.ini", kErpLocal,
     "tessavin_erp\\Tessavin_Atualizador.exe", kPlain},
    {"CB_OtherName", RunId::CB, 15, "commerce_paf", false},
    {"CB_CaseMatters", RunId::CB, 15, "Commerce_ERP", false},
    {"CB_Empty", RunId::CB, 15, "", false},
    {"Servidor2_Erp", RunId::Servidor2, 15, "commerce_erp", true, kErpExe,
     "/www/contratos/commerce_erp/versaoonline.ini", kErpLocal, "/www/contratos/commerce_erp/Tessavin_Atualizador.exe",
     kPlain},
    {"Servidor2_Paf", RunId::Servidor2, 15, "commerce_paf", true, kPafExe,
     "/www/contratos/commerce_paf/versaoonline.ini", kPafLocal, "/www/contratos/commerce_paf/Tessavin_Atualizador.exe",
     kPlain},
    {"Servidor1_Erp", RunId::Servidor1, 14, "tessavin_erp", true, kErpExe,
     "/www/contratos/tessavin_erp/versaoonline.ini", kErpLocal, "/www/contratos/tessavin_erp/Tessavin_Atualizador.exe",
     kPlain},
    {"Servidor1_Paf", RunId::Servidor1, 14, "commerce_paf", true, kPafExe,
     "/www/contratos/commerce_paf/versaoonline.ini", kPafLocal, "/www/contratos/commerce_paf/Tessavin_Atualizador.exe",
     kPlain},
    {"Servidor1_EmptyName", RunId::Servidor1, 14, "", true, kPafExe, "/www/contratos//versaoonline.ini", kPafLocal,
     "/www/contratos//Tessavin_Atualizador.exe", kPlain},
};

class ResolvePaths : public testing::TestWithParam<PathCase> {};

TEST_P(ResolvePaths, PicksTheRunsFilesForTheProductLine) {
    const PathCase& c = GetParam();
    const std::optional<update::RunPaths> paths = resolvePaths(runProfile(c.run), c.major, QString::fromUtf8(c.folder));
    // An ASSERT, because the comparisons below read through the optional: if a served row came
    // back without paths, going on would dereference an empty value.
    ASSERT_EQ(paths.has_value(), c.served);
    // For a row that is not served, the missing value is the whole expectation, and there are no
    // paths to compare.
    if (!c.served)
        return;
    // The five paths use EXPECT, so one run of a row shows each path that is wrong and not just
    // the first.
    EXPECT_EQ(paths->installedExe, QString::fromUtf8(c.installedExe));
    EXPECT_EQ(paths->remoteVersion, QString::fromUtf8(c.remoteVersion));
    EXPECT_EQ(paths->localVersion, QString::fromUtf8(c.localVersion));
    EXPECT_EQ(paths->remoteUpdater, QString::fromUtf8(c.remoteUpdater));
    EXPECT_EQ(paths->localUpdater, QString::fromUtf8(c.localUpdater));
}

// The row's name becomes the last part of the test's name, so it must be unique within the table
// and made of letters, digits and underscores; GoogleTest rejects other names when it registers
// the tests.
INSTANTIATE_TEST_SUITE_P(EveryRun, ResolvePaths, testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands for both the published and the computed digest. The rows supply both as text and nothing
// is hashed here, so a matching row only needs the same 64 hexadecimal digits on both sides.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The signature facts of an ERP updater of 15.2.3.5, as the download step would gather them.
std::optional<SignatureFacts> signature(minisign::Outcome outcome,
                                        const char* comment = "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe",
                                        const char* detail = "") {
    return SignatureFacts{.verdict = {.outcome = outcome,
                                      .keyId = QStringLiteral("649B640AA9F1DE60"),
                                      .trustedComment = outcome == minisign::Outcome::Verified ? comment : "",
                                      .detail = QString::fromUtf8(detail)},
                          .publishedKey = QStringLiteral("15020305"),
                          .fileName = QStringLiteral("Tessavin_Atualizador_ERP.exe")};
}

// One set of facts and the verdict expected from firstFailedCheck. Facts that a row leaves out
// keep the defaults of DownloadFacts, so a row names just what matters to it: the script row gives
// 40 bytes received and no retrieved size, and is accepted.
struct CheckCase {
    const char* name;
    DownloadFacts facts;
    const char* message; // nullptr: accepted; else a part of the refusal
};

const ProgramFacts kElf{.form = ProgramForm::Elf};
// Not enough by itself: the same facts are accepted with wineFound set and refused without it.
const ProgramFacts kWindows{.form = ProgramForm::WindowsImage};
// A script is startable only with its interpreter present, so this one says it was found. The row
// without an interpreter builds its own facts and leaves interpreterFound out.
const ProgramFacts kScript{
    .form = ProgramForm::Script, .interpreter = QStringLiteral("/bin/sh"), .interpreterFound = true};

// Rows with two faults fix which one is reported. A wrong size comes before the digest and the
// signature: 3 of 4 bytes with a differing digest says "incompleto". An empty file comes before
// the digest, and both digest and signature come before the program's form. A retrieved size of -1
// means unknown and is not compared. The published digest may have capitals and surrounding
// blanks, but once one is published, a missing computed digest is a refusal. Reordering the checks
// in firstFailedCheck would break these rows.
const CheckCase kCheckCases[] = {
    {"WholeWithoutDigest", {.received = 4, .retrievedSize = 4, .program = kElf}, nullptr},
    {"SizeUnknown", {.received = 4, .retrievedSize = -1, .program = kElf}, nullptr},
    {"WholeAndDigestMatches",
     {.received = 4, .retrievedSize = 4, .publishedSha256 = kDigest, .actualSha256 = kDigest, .program = kElf},
     nullptr},
    {"DigestInCapitalsWithBlanks",
     {.received = 4,
      .retrievedSize = 4,
      .publishedSha256 = QStringLiteral(" %1 ").arg(QString::fromLatin1(kDigest).toUpper()),
      .actualSha256 = kDigest,
      .program = kElf},
     nullptr},
    {"Short",
     {.received = 3, .retrievedSize = 4, .program = kElf},
     "incompleto: recebidos 3 de 4 bytes. O atualizador anterior"},
    {"Longer", {.received = 5, .retrievedSize = 4, .program = kElf}, "recebidos 5 de 4 bytes"},
    {"EmptyWhenSizeSaysMore", {.received = 0, .retrievedSize = 4, .program = kElf}, "recebidos 0 de 4 bytes"},
    {"DigestDiffers",
     {.received = 4,
      .retrievedSize = 4,
      .publishedSha256 = kDigest,
      .actualSha256 = QString(64, QLatin1Char('0')),
      .program = kElf},
     "não confere com a assinatura SHA-256"},
    {"DigestPublishedButNotComputed",
     {.received = 4, .retrievedSize = 4, .publishedSha256 = kDigest, .program = kElf},
     "não confere com a assinatura SHA-256"},
    {"SizeCheckedBeforeDigest",
     {.received = 3, .retrievedSize = 4, .publishedSha256 = kDigest, .actualSha256 = QString(64, QLatin1Char('0'))},
     "incompleto"},
    {"EmptyWithoutSize",
     {.received = 0, .program = {.form = ProgramForm::Empty}},
     "vazio (0 bytes). O atualizador anterior foi mantido."},
    {"EmptyAndSizeZero", {.received = 0, .retrievedSize = 0, .program = {.form = ProgramForm::Empty}}, "vazio"},
    {"EmptyBeforeDigest",
     {.received = 0,
      .publishedSha256 = kDigest,
      .actualSha256 = QString(64, QLatin1Char('0')),
      .program = {.form = ProgramForm::Empty}},
     "vazio"},
    {"HtmlPage", {.received = 300, .retrievedSize = 300, .program = {.form = ProgramForm::Other}}, "não é um programa"},
    {"FileGoneBeforeTheCheck", {.received = 300, .program = {.form = ProgramForm::Missing}}, "não é um programa"},
    {"WindowsImageCutShort",
     {.received = 2120,
      .retrievedSize = 2120,
      .program = {.form = ProgramForm::DamagedWindowsImage},
      .wineFound = true},
     "incompleto ou danificado"},
    {"ElfCutShort", {.received = 9000, .program = {.form = ProgramForm::DamagedElf}}, "incompleto ou danificado"},
    {"ScriptWithItsInterpreter", {.received = 40, .program = kScript}, nullptr},
    {"ScriptWithoutItsInterpreter",
     {.received = 40, .program = {.form = ProgramForm::Script, .interpreter = QStringLiteral("/opt/nada/python9")}},
     "o interpretador \"/opt/nada/python9\" não existe"},
    {"WindowsImageWithWine", {.received = 4096, .program = kWindows, .wineFound = true}, nullptr},
    {"WindowsImageWithoutWine", {.received = 4096, .program = kWindows}, "o Wine não foi encontrado"},
    {"WineMattersOnlyForWindows", {.received = 4, .program = kElf, .wineFound = false}, nullptr},
    {"DigestCheckedBeforeTheForm",
     {.received = 4,
      .publishedSha256 = kDigest,
      .actualSha256 = QString(64, QLatin1Char('0')),
      .program = {.form = ProgramForm::Other}},
     "SHA-256"},
    {"SignedThisReleaseThisFile",
     {.received = 4, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::Verified)},
     nullptr},
    {"SignatureMissing",
     {.received = 4,
      .retrievedSize = 4,
      .program = kElf,
      .signature = signature(minisign::Outcome::Missing, "", "550 No such file.")},
     "recusado na verificação da assinatura: a assinatura (arquivo .minisig) não foi obtida: 550 No such file. O "
     "atualizador anterior foi mantido."},
    {"SignatureMalformed",
     {.received = 4, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::Malformed)},
     "não está no formato do minisign"},
    {"SignedByAnotherKey",
     {.received = 4, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::UnknownKey)},
     "chave 649B640AA9F1DE60, que não está em [assinatura] chave_publica"},
    {"FileAltered",
     {.received = 4, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::BadFileSignature)},
     "a assinatura não confere com o arquivo"},
    {"TrustedCommentAltered",
     {.received = 4,
      .retrievedSize = 4,
      .program = kElf,
      .signature = signature(minisign::Outcome::BadCommentSignature)},
     "o comentário confiável da assinatura foi alterado"},
    {"SignedForAnotherRelease",
     {.received = 4,
      .retrievedSize = 4,
      .program = kElf,
      .signature = signature(minisign::Outcome::Verified, "versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe")},
     "a assinatura é da versão 15.2.3.4, e o servidor publica a versão 15.02.03.05"},
    {"SignedForAnotherFile",
     {.received = 4,
      .retrievedSize = 4,
      .program = kElf,
      .signature = signature(minisign::Outcome::Verified, "versao=15.2.3.5 arquivo=Tessavin_Atualizador.exe")},
     "a assinatura é do arquivo \"Tessavin_Atualizador.exe\""},
    {"LegacySignatureOverTooLargeAFile",
     {.received = 4, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::LegacyTooLarge)},
     "recusado na verificação da assinatura: a assinatura está no formato antigo do minisign"},
    {"SizeCheckedBeforeSignature",
     {.received = 3, .retrievedSize = 4, .program = kElf, .signature = signature(minisign::Outcome::BadFileSignature)},
     "incompleto"},
    {"SignatureCheckedBeforeTheForm",
     {.received = 300,
      .retrievedSize = 300,
      .program = {.form = ProgramForm::Other},
      .signature = signature(minisign::Outcome::BadFileSignature)},
     "a assinatura não confere com o arquivo"},
};

class DownloadChecksTable : public testing::TestWithParam<CheckCase> {};

// The facts are plain values, so the row needs no file, server or Wine installation. Each row asks
// for the first failure only, which is why the order of the checks shows in the result.
TEST_P(DownloadChecksTable, AcceptOnlyAWholeMatchingStartableDownload) {
    const CheckCase& c = GetParam();
    const std::optional<QString> failure = firstFailedCheck(c.facts);
    // An accepted row must give no failure; if there is one, its text is printed so that the log
    // tells which check refused.
    if (!c.message) {
        EXPECT_FALSE(failure.has_value()) << failure.value_or(QString()).toStdString();
        return;
    }
    // Stops the row here if nothing was refused, since the next line reads the text.
    ASSERT_TRUE(failure.has_value());
    // Only a part of the text is compared, so the rest of the wording may change. Both sides must
    // be decoded as UTF-8, because the expected parts contain accented letters.
    EXPECT_TRUE(failure->contains(QString::fromUtf8(c.message))) << failure->toStdString();
}

// A single row can be run by its full name, for example
// Facts/DownloadChecksTable.AcceptOnlyAWholeMatchingStartableDownload/Short.
INSTANTIATE_TEST_SUITE_P(Facts, DownloadChecksTable, testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A release signed for one channel, downloaded by a run: the test-server run takes only test
// builds, every other run only production builds, and a signature that names no channel is a
// production one.
struct ChannelCase {
    const char* name;
    RunId run;
    // The trusted comment of a signature that has already been verified; its fields are separated
    // by blanks or tabs and may come in any order.
    const char* comment;
    const char* refusal; // nullptr: accepted; else a part of the refusal
};

// These comments name the release and file that signature() expects and differ just in the
// channel, so a refusal can only come from the channel.
constexpr const char* kForProduction = "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=producao";
constexpr const char* kForTests = "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=testes";
constexpr const char* kWithoutChannel = "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe";
// A channel that belongs to no run: both the production and the test-server rows refuse it.
constexpr const char* kForOther = "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=outro";
// Runs to the end of the message, so these rows also check that the user is told the earlier
// updater was kept.
constexpr const char* kTestBuildRefused =
    "a assinatura é do canal \"testes\", e esta atualização só aceita o canal \"producao\". O atualizador "
    "anterior foi mantido.";

// Besides the run and channel pairs, some rows fix how the comment is read. The channel is found
// when it comes first and when tabs separate the fields, and of two channels the first counts:
// "canal=testes canal=producao" is refused by Production. When release and channel are both wrong,
// the release is named. A comment without a channel counts as "producao", so the test-server run
// refuses it with a message of its own.
const ChannelCase kChannelCases[] = {
    {"Production_ForProduction", RunId::Production, kForProduction, nullptr},
    {"Production_ForTests", RunId::Production, kForTests, kTestBuildRefused},
    {"Production_WithoutChannel", RunId::Production, kWithoutChannel, nullptr},
    {"Production_ForOther", RunId::Production, kForOther, "do canal \"outro\""},
    {"Production_ForTestsBlanksAndTabs", RunId::Production,
     " canal=testes\t\tversao=15.2.3.5  arquivo=Tessavin_Atualizador_ERP.exe", kTestBuildRefused},
    {"Production_ChannelRepeatedFirstCounts", RunId::Production,
     "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=testes canal=producao", kTestBuildRefused},
    {"Production_AnotherReleaseNamedFirst", RunId::Production,
     "versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe canal=testes", "a assinatura é da versão 15.2.3.4"},
    {"TestServer_ForTests", RunId::TestServer, kForTests, nullptr},
    {"TestServer_ForProduction", RunId::TestServer, kForProduction,
     "a assinatura é do canal \"producao\", e esta atualização só aceita o canal \"testes\""},
    {"TestServer_WithoutChannel", RunId::TestServer, kWithoutChannel,
     "não informa o canal (canal=), o que vale como \"producao\""},
    {"TestServer_ForOther", RunId::TestServer, kForOther, "do canal \"outro\""},
    {"LW_ForTests", RunId::LW, kForTests, kTestBuildRefused},
    {"LW_WithoutChannel", RunId::LW, kWithoutChannel, nullptr},
    {"CB_ForTests", RunId::CB, kForTests, kTestBuildRefused},
    {"CB_ForProduction", RunId::CB, kForProduction, nullptr},
    {"Servidor1_ForTests", RunId::Servidor1, kForTests, kTestBuildRefused},
    {"Servidor2_ForTests", RunId::Servidor2, kForTests, kTestBuildRefused},
    {"Servidor2_WithoutChannel", RunId::Servidor2, kWithoutChannel, nullptr},
};

class ReleaseChannels : public testing::TestWithParam<ChannelCase> {};

TEST_P(ReleaseChannels, EachRunTakesOnlyItsOwnChannel) {
    const ChannelCase& c = GetParam();
    std::optional<SignatureFacts> release = signature(minisign::Outcome::Verified, c.comment);
    // The channel comes from the run under test, not from the row, so this also checks
    // acceptedChannel. Without this line, every row would be judged by the default channel.
    release->channel = acceptedChannel(c.run);
    // The other facts are all good, 4 of 4 bytes of an ELF program, so that the signature is the
    // one thing left to refuse.
    const std::optional<QString> failure =
        firstFailedCheck({.received = 4, .retrievedSize = 4, .program = kElf, .signature = release});
    if (!c.refusal) {
        EXPECT_FALSE(failure.has_value()) << failure.value_or(QString()).toStdString();
        return;
    }
    ASSERT_TRUE(failure.has_value());
    // The opening words show that the refusal came from the signature check; the row's own text,
    // looked for next, shows that it was for the expected reason.
    EXPECT_TRUE(
        failure->startsWith(QStringLiteral("O atualizador baixado foi recusado na verificação da assinatura: ")))
        << failure->toStdString();
    EXPECT_TRUE(failure->contains(QString::fromUtf8(c.refusal))) << failure->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, ReleaseChannels, testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::update
