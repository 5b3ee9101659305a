/*
 * Drives atualizar-cli through runCli and compares its exit code, standard output and standard
 * error with what a caller may rely on: 0 for done or nothing newer, 10 for a newer version
 * published, 1 for a failure, 2 for wrong arguments. The tests of verificar and baixar first build
 * a site in a Sandbox, start an FtpTestServer (some an HttpTestServer as mirror too), write a
 * deployment file that points at them, and only then run the program. Afterwards they look at the
 * sandbox's folders and the server's recorded commands, to prove what the run left alone. Variants
 * are rows of a table fed to one parameterized test body.
 */
#include "CliRun.h"
#include "atualizar/Version.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/SelfUpdate.h"
#include "selfupdate/ProgramRelease.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/RowName.h"
#include "support/Sandbox.h"
#include "support/UnwritableFolder.h"
#include "update/DownloadChecks.h"
#include "update/Minisign.h"
#include "update/Patch.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace atualizar {
namespace {

using test::CliRun;
using test::runCli;

// A file without a readable version is no failure: its line is still printed, with nothing after
// the tab, so a caller can match output lines to arguments by position.
TEST(AtualizarCli, VersaoPrintsOneLinePerFileInTheOrderGiven) {
    const QString dir = test::fixturesDir();
    test::Sandbox drive;
    // The folder has to be there first, since QFile::copy does not create the folders of its
    // target.
    drive.mkdir(QStringLiteral("c:\\qvtUtils"));
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/v32_14_9_0_0.exe"),
                            drive.at(QStringLiteral("c:\\qvtUtils\\Tessavin_Atualizador.exe"))));
    // The fifth path names the copy made above in other letter case and on drive C, so it is found
    // only if the program maps the drive and ignores case.
    const QStringList files{dir + QStringLiteral("/v64_15_2_3_4.exe"),
                            dir + QStringLiteral("/no_version.exe"),
                            dir + QStringLiteral("/corrupt/v64_15_2_3_4/rsrc_loop.exe"),
                            dir + QStringLiteral("/nao_existe.exe"),
                            QStringLiteral("C:\\QVTUTILS\\tessavin_atualizador.exe"),
                            dir + QStringLiteral("/v64_product_differs.exe")};
    const CliRun run = runCli(QStringList{QStringLiteral("versao")} + files);
    EXPECT_EQ(run.exitCode, 0);
    // Each path comes back exactly as it was typed, including the upper case of files[4], then a
    // tab, the version or nothing, and a line end.
    EXPECT_EQ(run.out, files[0] + QStringLiteral("\t15.2.3.4\n") + files[1] + QStringLiteral("\t\n") + files[2] +
                           QStringLiteral("\t\n") + files[3] + QStringLiteral("\t\n") + files[4] +
                           QStringLiteral("\t14.9.0.0\n") + files[5] + QStringLiteral("\t2.0.0.7\n"));
    // Even the file that does not exist leaves standard error empty.
    EXPECT_EQ(run.err, QString());
}

// The user's language, as the environment gives it, chooses among the languages of the
// version resource.
TEST(AtualizarCli, VersaoReadsTheVersionInTheUsersLanguage) {
    // One executable that answers with a different version for each of the three environments
    // below.
    const QString file = test::fixturesDir() + QStringLiteral("/names_and_languages.exe");
    const struct {
        const char* lang;
        const char* expected;
    } cases[] = {{"pt_BR.UTF-8", "15.2.3.4"}, {"de_DE.UTF-8", "4.4.4.4"}, {"C", "3.3.3.3"}};
    for (const auto& c : cases) {
        // Starts from the machine's environment, so the child still finds its libraries and paths;
        // just the language variables change.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables take precedence over LANG. Left in place, one set on the developer's
        // machine would decide the language and the three rows would give the same answer.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        const CliRun run = runCli({QStringLiteral("versao"), file}, env);
        EXPECT_EQ(run.out, file + QLatin1Char('\t') + QString::fromLatin1(c.expected) + QLatin1Char('\n')) << c.lang;
    }
}

// Command names are matched exactly: "versão" with its accent and "VERSAO" in capitals are as
// wrong as no command at all. The last row shows that --version takes no further argument.
TEST(AtualizarCli, BadArgumentsExitTwoWithUsage) {
    const QStringList cases[] = {{},
                                 {QStringLiteral("versao")},
                                 {QStringLiteral("versão")},
                                 {QStringLiteral("VERSAO"), QStringLiteral("x.exe")},
                                 {QStringLiteral("--ajuda")},
                                 {QStringLiteral("--version"), QStringLiteral("x.exe")}};
    for (const QStringList& args : cases) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        // The usage goes to standard error alone, so a script that reads standard output does not
        // mistake it for a result.
        EXPECT_EQ(run.out, QString()) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("uso: atualizar-cli versao ARQUIVO...")))
            << run.err.toStdString();
    }
}

// Help that was asked for is a result: it goes to standard output with exit 0, whereas the same
// usage line after bad arguments goes to standard error with exit 2.
TEST(AtualizarCli, HelpListsCommandsOptionsAndExitStatusesOnStandardOutput) {
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const CliRun run = runCli({option});
        EXPECT_EQ(run.exitCode, 0) << option.toStdString();
        EXPECT_EQ(run.err, QString()) << option.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("uso: atualizar-cli versao ARQUIVO...\n")))
            << run.out.toStdString();
        // Each part starts with a line break, which ties it to the start of a line: "\n  1  "
        // matches the entry of status 1 and not a 1 somewhere in a sentence. The text after the
        // entries is left free to change.
        for (const QString& part :
             {QStringLiteral("\ncomandos:\n  versao ARQUIVO...\n"), QStringLiteral("\nopções:\n  -h, --help "),
              QStringLiteral("\n  --version "), QStringLiteral("\nstatus de saída:\n  0  "), QStringLiteral("\n  1  "),
              QStringLiteral("\n  2  ")})
            EXPECT_TRUE(run.out.contains(part)) << part.toStdString() << " missing in\n" << run.out.toStdString();
    }
}

TEST(AtualizarCli, VersionPrintsTheProjectVersion) {
    const CliRun run = runCli({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QStringLiteral("atualizar-cli %1\n").arg(QString::fromUtf8(kVersion)));
    // At least two numeric fields and nothing else: "1.1" passes, while "1" or "1.1-beta" would
    // not.
    EXPECT_TRUE(QString::fromUtf8(kVersion).contains(QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)+$"))))
        << kVersion;
    EXPECT_EQ(run.err, QString());
}

// The lines of --help that follow `heading` up to the next blank line, each without its indent.
QStringList helpSection(const QString& help, const QString& heading) {
    // Stays empty when the heading is not found, so callers assert that it is not empty before
    // they loop over it.
    QStringList lines;
    bool inside = false;
    // The order of the branches matters: the heading switches collecting on without being
    // collected, and a blank line counts as the end only once inside.
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        // The heading must be the whole line. Two spaces of indent mark an entry and three or more
        // a continuation: "  versao ARQUIVO..." is kept and trimmed, "      more text" is skipped.
        if (line == heading)
            inside = true;
        else if (inside && line.isEmpty())
            break;
        else if (inside && line.startsWith(QStringLiteral("  ")) && !line.startsWith(QStringLiteral("   ")))
            lines << line.trimmed();
    }
    return lines;
}

// A command added to atualizar-cli without its entry in the manual page fails here.
TEST(AtualizarCli, ManualPageHasAnEntryForEveryCommandAndExitStatusOfHelp) {
    // Reads the page's template in the source tree, so the test needs no installed manual.
    QFile page(QStringLiteral(ATUALIZAR_SOURCE_DIR "/packaging/man/atualizar-cli.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    const QString man = QString::fromUtf8(page.readAll());
    // The program's own help is the list to check against; a new command therefore needs no change
    // in this test.
    const QString help = runCli({QStringLiteral("--help")}).out;

    const QStringList commands = helpSection(help, QStringLiteral("comandos:"));
    // Without this a renamed heading would give an empty list, the loop would check nothing and
    // the test would pass.
    ASSERT_FALSE(commands.isEmpty()) << help.toStdString();
    for (const QString& command : commands) {
        // The first word is the command's name: "versao ARQUIVO..." gives "versao".
        const QString name = command.section(QLatin1Char(' '), 0, 0);
        // Looks for a .TP line followed directly by a .B or .BI line that starts with the name.
        // MultilineOption lets ^ match at each line start, and \b keeps a name from matching the
        // beginning of a longer one.
        const QRegularExpression entry(QStringLiteral("^\\.TP\n\\.BI? %1\\b").arg(QRegularExpression::escape(name)),
                                       QRegularExpression::MultilineOption);
        EXPECT_TRUE(man.contains(entry)) << "no .TP entry for the command " << name.toStdString();
    }
    const QStringList statuses = helpSection(help, QStringLiteral("status de saída:"));
    ASSERT_FALSE(statuses.isEmpty()) << help.toStdString();
    for (const QString& status : statuses) {
        // An entry such as "0  text" gives "0".
        const QString code = status.section(QLatin1Char(' '), 0, 0);
        // The status has to fill the .B line to its end, so the entry for 10 does not pass for the
        // one of 1.
        const QRegularExpression entry(QStringLiteral("^\\.TP\n\\.B %1$").arg(code),
                                       QRegularExpression::MultilineOption);
        EXPECT_TRUE(man.contains(entry)) << "no .TP entry for the exit status " << code.toStdString();
    }
    // The page's source writes each hyphen of an option as \-, so the search text does too.
    for (const QString& option : {QStringLiteral("\\-\\-help"), QStringLiteral("\\-\\-version")})
        EXPECT_TRUE(man.contains(option)) << option.toStdString();
}

// A publisher who follows an example of the manual page (minisign -t, then publicar) makes a
// release that the runs of one channel accept and the others refuse: the production runs, or
// the test-server run.
TEST(AtualizarCli, ManualPageExamplesSignForTheRunsOfOneChannel) {
    QFile page(QStringLiteral(ATUALIZAR_SOURCE_DIR "/packaging/man/atualizar-cli.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
    const QString man = QString::fromUtf8(page.readAll());
    // Captures three things from an example: the quoted comment after \-t, then from the
    // atualizar-cli publicar line that follows it the version and the file name. The four
    // backslashes of the literal become one backslash to match in the page.
    const QRegularExpression example(QStringLiteral("\\\\-t '([^']*)'\n\\s*atualizar-cli publicar ([0-9.]+) (\\S+)"));
    // Gathered over the whole page: one example for each channel has to turn up, in either order.
    bool forProduction = false;
    bool forTests = false;
    for (const QRegularExpressionMatch& m : example.globalMatch(man)) {
        const QByteArray comment = m.captured(1).toUtf8();
        // The signed comment must agree with the version and the file of its own publicar line;
        // std::nullopt means that no disagreement was found.
        EXPECT_EQ(update::minisign::promiseMismatch(comment, update::VersionKey(m.captured(2)), m.captured(3)),
                  std::nullopt)
            << m.captured(0).toStdString();
        // No mismatch with the channel that the production run accepts means that this run would
        // take the release.
        const bool production =
            !update::minisign::channelMismatch(comment, update::acceptedChannel(update::RunId::Production));
        const bool tests =
            !update::minisign::channelMismatch(comment, update::acceptedChannel(update::RunId::TestServer));
        // Exactly one of the two must hold: an example both accept, or neither accepts, fails
        // here.
        EXPECT_NE(production, tests) << m.captured(0).toStdString();
        forProduction = forProduction || production;
        forTests = forTests || tests;
    }
    // These two also catch an expression that matches no example, in which case the loop above has
    // checked nothing.
    EXPECT_TRUE(forProduction) << "no example signs a release for the production runs";
    EXPECT_TRUE(forTests) << "no example signs a release for the test-server run";
}
// The version file of a release, as a publisher makes it, read back the way a run reads it.
TEST(AtualizarCli, PublicarPrintsTheVersionFileThatTheRunReads) {
    const QString file = test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Computed here from the file's bytes, independently of the program, as lower-case
    // hexadecimal.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    // The same bytes under a drive path as well, so both spellings in the loop below must give the
    // same version file.
    test::Sandbox drive;
    drive.write(QStringLiteral("c:\\qvtUtils\\Tessavin_Atualizador_ERP.exe"), bytes);
    // The release of the executable's own version resource (another one is refused).
    for (const QString& path : {file, QStringLiteral("C:\\QVTUTILS\\tessavin_atualizador_erp.exe")}) {
        const CliRun run = runCli({QStringLiteral("publicar"), QStringLiteral("15.2.3.4"), path});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The whole output is fixed, CRLF line ends included, because it is meant to be saved
        // unchanged as the version file.
        EXPECT_EQ(
            run.out,
            QStringLiteral("[sistema]\r\nversao=15.2.3.4\r\ntamanho=%1\r\nsha256=%2\r\n").arg(bytes.size()).arg(sha));
        // Parsed with the reader of the program itself, so a change in the format that only one
        // side follows shows up here.
        const config::IniFile ini = config::IniFile::parse(run.out.toUtf8());
        EXPECT_EQ(config::read(ini, config::versionFile::Versao), QStringLiteral("15.2.3.4"));
        EXPECT_EQ(config::read(ini, config::versionFile::Sha256), sha);
    }
}

// With --delta-de, a patch beside the updater per earlier updater, announced in the version
// file; applied to that earlier updater it gives the new one. One that saves nothing (from an
// unrelated file) is left out and said.
TEST(AtualizarCli, PublicarWritesAPatchPerEarlierUpdaterAndAnnouncesIt) {
    QTemporaryDir dir;
    // Bytes that do not compress: a patch between unrelated files then saves nothing.
    const auto noise = [](qsizetype size, unsigned seed) {
        // A fixed seed gives the same bytes on each run, so the patch sizes compared below do not
        // vary from one run to the next.
        std::mt19937 random(seed);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    };
    const QByteArray earlier = noise(256 * 1024, 1);
    // The new updater is the earlier one with 64 bytes overwritten at offset 131072 and 4096 bytes
    // appended: 262144 + 4096 = 266240 bytes, nearly all of them found in the earlier file.
    QByteArray now = earlier;
    now.replace(now.size() / 2, 64, QByteArray(64, 'N'));
    now += noise(4096, 2);
    // As long as the new updater but from another seed, so the two share no long run of bytes that
    // a patch could reuse.
    const QByteArray unrelated = noise(now.size(), 3);
    // Returns the full path; the QFile closes as the lambda ends, so the bytes are on disk before
    // the program starts. EXPECT is used because a fatal assertion cannot leave a function that
    // returns a value.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return f.fileName();
    };
    const QString updater = write(QStringLiteral("Tessavin_Atualizador_ERP.exe"), now);
    const QString fromEarlier = write(QStringLiteral("anterior.exe"), earlier);
    const QString fromUnrelated = write(QStringLiteral("outro.exe"), unrelated);
    const auto sha = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };

    // The option is repeated once for each earlier updater.
    const CliRun run = runCli({QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater,
                               QStringLiteral("--delta-de"), fromEarlier, QStringLiteral("--delta-de"), fromUnrelated});
    // The unrelated file does not make the command fail: its patch is dropped with a message and
    // the exit code stays 0.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The first 16 hexadecimal digits of the earlier updater's SHA-256 name it, both in the
    // patch's file name and in the delta. key of the version file.
    const QString key = sha(earlier).left(16);
    const QString patchFile = updater + QStringLiteral(".de-") + key + QStringLiteral(".zst");
    QFile patch(patchFile);
    ASSERT_TRUE(patch.open(QIODevice::ReadOnly)) << patchFile.toStdString();
    const QByteArray patchBytes = patch.readAll();
    // The limit is 266240 / 20 = 13312 bytes. The patch has to carry the 4096 new random bytes,
    // which leaves ample room, while one that carried the whole updater would exceed it.
    EXPECT_LT(patchBytes.size(), now.size() / 20);
    // The delta line holds the size and the SHA-256 of the patch, not of the updater. The whole
    // output is compared, so a line for the unrelated file would fail here.
    EXPECT_EQ(run.out, QStringLiteral("[sistema]\r\nversao=15.2.3.5\r\ntamanho=%1\r\nsha256=%2\r\ndelta.%3=%4 %5\r\n")
                           .arg(now.size())
                           .arg(sha(now), key)
                           .arg(patchBytes.size())
                           .arg(sha(patchBytes)));
    // The rejected patch must not stay on disk either, where a publisher could upload it by
    // mistake.
    EXPECT_FALSE(QFile::exists(updater + QStringLiteral(".de-") + sha(unrelated).left(16) + QStringLiteral(".zst")));
    // The message names the file that was left out, so a publisher who gave several knows which
    // one it was.
    EXPECT_TRUE(run.err.contains(QStringLiteral("outro.exe\" teria"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("deixada de fora"))) << run.err.toStdString();

    // What a run reads of it, and what applying it gives.
    const std::map<QString, update::PatchOffer> offers =
        update::readPatchOffers(config::IniFile::parse(run.out.toUtf8()));
    // One offer for two --delta-de files: only the earlier updater that saves something is
    // announced.
    ASSERT_EQ(offers.size(), 1U);
    EXPECT_EQ(offers.begin()->first, key);
    QBuffer made;
    // The applier writes to an open device; a buffer in memory keeps the result out of the folder.
    made.open(QIODevice::WriteOnly);
    // Applied to the earlier updater's file, the patch must rebuild the new one, whose size is
    // passed along.
    update::applyPatch(fromEarlier, patchFile, made, now.size(), -1, nullptr);
    EXPECT_TRUE(made.data() == now);
}

// --comprimir writes the compressed whole beside the updater and announces it when it saves at
// least a tenth; an updater whose bytes already look random is said to defeat patches and
// compression, with the fix. Each row publishes one updater.
struct CompressCase {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char* name;
    bool compressible;   // else bytes that do not compress, as an installer compressed on its own
    QStringList options; // after VERSAO ARQUIVO
    bool announced;      // ARQUIVO.zst written and its comprimido= line in the version file
    bool warned;         // the warning on an updater that is already compressed
};

// GoogleTest finds this overload by the namespace of the row's type. Without it a failing row
// would be shown as raw bytes.
void PrintTo(const CompressCase& row, std::ostream* os) {
    *os << row.name;
}

// Holds no state of its own; it ties the suite's name to the row type so that TEST_P and the
// instantiation below can meet.
class PublicarCompresses : public testing::TestWithParam<CompressCase> {};

// Checks the same facts in three places for each row: the file on disk, the messages, and the
// offer a run would read from the version file.
TEST_P(PublicarCompresses, TheWholeUpdaterWhenItSaves) {
    const CompressCase& c = GetParam();
    QTemporaryDir dir;
    std::mt19937 random(5);
    QByteArray bytes(512 * 1024, Qt::Uninitialized);
    // An index from 0 to 15 picks one of the 15 characters or the closing NUL, so a byte carries
    // fewer than 4 bits and the file can shrink to about half. The other branch uses all 256 byte
    // values, which leaves nothing to save.
    for (char& b : bytes)
        b = c.compressible ? "MZ\0PEcode.text;"[random() % 16] : static_cast<char>(random());
    const QString updater = dir.filePath(QStringLiteral("Tessavin_Atualizador_ERP.exe"));
    {
        // The enclosing block closes the file, and so flushes it, before the program reads it.
        QFile f(updater);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    const CliRun run = runCli(QStringList{QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater} + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString zst = updater + QStringLiteral(".zst");
    EXPECT_EQ(QFile::exists(zst), c.announced);
    // The warning depends on the updater's bytes and not on --comprimir: a row without the option
    // expects it too.
    EXPECT_EQ(run.err.contains(QStringLiteral("já é comprimido")), c.warned) << run.err.toStdString();
    if (c.warned) {
        EXPECT_TRUE(run.err.contains(QStringLiteral("Gere o instalador sem compressão"))) << run.err.toStdString();
    }
    // Reads the comprimido offer as a run would; no value means that the version file has no such
    // line.
    const std::optional<update::PatchOffer> offer =
        update::readCompressedOffer(config::IniFile::parse(run.out.toUtf8()));
    // Fatal on a mismatch, because the code below dereferences the offer.
    ASSERT_EQ(offer.has_value(), c.announced) << run.out.toStdString();
    if (!c.announced) {
        // Leaving the compressed file out needs a word only when it was asked for; without
        // --comprimir its absence is expected.
        if (c.options.contains(QStringLiteral("--comprimir"))) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("deixado de fora"))) << run.err.toStdString();
        }
        return;
    }
    QFile frame(zst);
    ASSERT_TRUE(frame.open(QIODevice::ReadOnly));
    const QByteArray frameBytes = frame.readAll();
    // Size and hash describe the compressed file as it is downloaded, not the updater that comes
    // out of it.
    EXPECT_EQ(offer->size, frameBytes.size());
    EXPECT_EQ(offer->sha256,
              QString::fromLatin1(QCryptographicHash::hash(frameBytes, QCryptographicHash::Sha256).toHex()));
    // The tenth that must be saved: of 524288 bytes the frame may take fewer than 471859.
    EXPECT_LT(frameBytes.size(), bytes.size() * 9 / 10);
    EXPECT_TRUE(run.err.contains(QStringLiteral("nível"))) << "a line before it is made: " << run.err.toStdString();
    // What a run makes of it: the updater, through the applier with no base.
    QBuffer made;
    made.open(QIODevice::WriteOnly);
    // An empty base path makes the applier unpack the frame on its own, where a patch would need
    // the earlier updater.
    update::applyPatch(QString(), zst, made, bytes.size(), -1, nullptr);
    EXPECT_TRUE(made.data() == bytes);
}

// Bytes that compress and bytes that do not, each with and without --comprimir, plus a row that
// gives --nivel before it. Only the pair of compressible bytes and --comprimir leads to an
// announced file.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublicarCompresses,
    testing::Values(CompressCase{"compressible", true, {QStringLiteral("--comprimir")}, true, false},
                    CompressCase{"at_a_level_given",
                                 true,
                                 {QStringLiteral("--nivel"), QStringLiteral("3"), QStringLiteral("--comprimir")},
                                 true,
                                 false},
                    CompressCase{"compressed_already", false, {QStringLiteral("--comprimir")}, false, true},
                    CompressCase{"compressed_already_without_comprimir", false, {}, false, true},
                    CompressCase{"compressible_without_comprimir", true, {}, false, false}),
    [](const testing::TestParamInfo<CompressCase>& info) { return std::string(info.param.name); });

struct PublicarRefusal {
    // Ends the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    QStringList args; // after "publicar"; "{file}" stands for a real executable
    int exitCode;
    const char* error; // a part of what goes to stderr
};

// Names the row in test listings.
void PrintTo(const PublicarRefusal& row, std::ostream* os) {
    *os << row.name;
}

class PublicarRefuses : public testing::TestWithParam<PublicarRefusal> {};

// A refusal leaves standard output empty, so a publisher who redirects it to a file gets no
// partial version file.
TEST_P(PublicarRefuses, WhatItCannotPublish) {
    const PublicarRefusal& c = GetParam();
    QStringList args{QStringLiteral("publicar")};
    // Each argument is copied before the replacement, since the rows are constant. The placeholder
    // is replaced inside an argument as well: "{file}.nao_existe" becomes the path of a file that
    // is not there.
    for (const QString& a : c.args)
        args.append(
            QString(a).replace(QStringLiteral("{file}"), test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")));
    const CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, QString());
    // The expected parts hold accented letters as UTF-8 and are decoded as such before the search.
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << run.err.toStdString();
}

// Exit 2 marks arguments that are wrong in themselves: too few or too many, a version without four
// numeric fields, a level outside 1 to 22. Exit 1 marks well-formed arguments whose file cannot be
// read, be it the updater or an earlier one.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublicarRefuses,
    testing::Values(
        PublicarRefusal{"version_only", {QStringLiteral("15.2.3")}, 2, "uso: atualizar-cli"},
        PublicarRefusal{
            "three_fields", {QStringLiteral("15.2.3"), QStringLiteral("{file}")}, 2, "versão inválida \"15.2.3\""},
        PublicarRefusal{
            "letter_in_a_field", {QStringLiteral("15.2.3.x"), QStringLiteral("{file}")}, 2, "versão inválida"},
        PublicarRefusal{
            "trailing_blank", {QStringLiteral("15.2.3.5 "), QStringLiteral("{file}")}, 2, "versão inválida"},
        PublicarRefusal{
            "missing_file", {QStringLiteral("15.2.3.5"), QStringLiteral("{file}.nao_existe")}, 1, "nao_existe"},
        PublicarRefusal{"two_files",
                        {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("{file}")},
                        2,
                        "uso: atualizar-cli"},
        PublicarRefusal{"delta_de_without_a_file",
                        {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("--delta-de")},
                        2,
                        "uso: atualizar-cli"},
        PublicarRefusal{
            "unknown_option",
            {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("--delta"), QStringLiteral("{file}")},
            2,
            "uso: atualizar-cli"},
        PublicarRefusal{
            "level_zero",
            {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("--nivel"), QStringLiteral("0")},
            2,
            "nível inválido \"0\": use um número de 1 a 22"},
        PublicarRefusal{
            "level_not_a_number",
            {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("--nivel"), QStringLiteral("alto")},
            2,
            "nível inválido \"alto\""},
        PublicarRefusal{"level_without_a_value",
                        {QStringLiteral("15.2.3.5"), QStringLiteral("{file}"), QStringLiteral("--comprimir"),
                         QStringLiteral("--nivel")},
                        2,
                        "uso: atualizar-cli"},
        PublicarRefusal{"earlier_updater_missing",
                        {QStringLiteral("15.2.3.4"), QStringLiteral("{file}"), QStringLiteral("--delta-de"),
                         QStringLiteral("{file}.nao_existe")},
                        1,
                        "nao_existe"}),
    [](const testing::TestParamInfo<PublicarRefusal>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// verificar: the installed version against the one the run's server publishes.

struct CheckCase {
    const char* name;
    QStringList args;
    const char* published; // versao in the version file
    // Replaces the server's port in the deployment sections by one on which nothing listens.
    bool serverDown;       // the deployment sends the client to a closed port
    int exitCode;
    const char* out;       // expected standard output
    // An empty text is a demand and not a wildcard: standard error must then hold nothing at all.
    const char* errorPart; // a piece of standard error; "" when it must be empty
    // Changes the deployment file before the check (its FTP sections point at the server).
    std::function<void(QByteArray& deployment, const test::FtpTestServer& ftp)> arrange = {};
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class Verificar : public ::testing::TestWithParam<CheckCase> {};

// A site as the runs find it: system name, installed ERP executable, the folders a run
// writes into (empty).
void makeSite(test::Sandbox& drive) {
    // The system's name is written here in other letter case than the ERP folder below, so a run
    // has to find that folder without regard to case.
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    QFile installed(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe"));
    // A fatal failure leaves only this helper; the calling test goes on and fails later for want
    // of the executable.
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"), installed.readAll());
    // Where a full run would keep its local copy of the version file; the tests check that no such
    // copy appears.
    drive.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
    // Starts empty, so whatever leftInUtils lists afterwards was left by the run.
    drive.mkdir(QStringLiteral("c:\\qvtutils"));
}

// The line a production check ends with: the program's own version, the one the sources
// publish ("nenhum" when none does), and why it does not update itself here: on Linux apt does
// it; on Windows the tests' deployment files name no [assinatura] key.
QString programLine(const QString& published = QStringLiteral("nenhum")) {
    // Chosen by the platform at run time, so the same rows serve Linux and Windows.
    const QString why = platform::programUpdatesItself()
                            ? QStringLiteral("sem [assinatura] chave_publica no arquivo da instalação o programa não "
                                             "se atualiza sozinho")
                            : QStringLiteral("neste sistema o programa é atualizado pelo gerenciador de pacotes: use o "
                                             "apt (apt update && apt upgrade)");
    // The optional is dereferenced unchecked, so kVersion must be a version that normalVersion
    // accepts. The three texts are filled in by one call, so a percent sign in one of them is not
    // taken for a placeholder.
    return QStringLiteral("programa: instalado %1, publicado %2; %3")
        .arg(*selfupdate::normalVersion(QString::fromUtf8(kVersion)), published, why);
}

// A row's expected output: "{programa}" stands for programLine() and its line end,
// "{programa-json}" for the same as the JSON object's "programa" member and its comma.
QString expectedOutput(const char* out) {
    // The closing brace keeps the two placeholders apart: "{programa}" does not match inside
    // "{programa-json}". In the JSON form publicado is empty when nothing is published, while the
    // text beside it says "nenhum".
    return QString::fromUtf8(out)
        .replace(QStringLiteral("{programa}"), programLine() + QLatin1Char('\n'))
        .replace(QStringLiteral("{programa-json}"),
                 QStringLiteral("\"programa\":{\"instalado\":\"%1\",\"publicado\":\"\",\"texto\":\"%2\"},")
                     .arg(*selfupdate::normalVersion(QString::fromUtf8(kVersion)), programLine()));
}

// What the check left in the folders a run writes into: nothing.
QStringList leftInUtils(const test::Sandbox& drive) {
    // Hidden and system entries are listed too; without those flags a leftover whose name starts
    // with a dot would go unnoticed.
    return QDir(drive.at(QStringLiteral("c:\\qvtutils")))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A check compares and reports: 0 when the installed version is the same or newer, 10 when the
// server has a newer one. It must neither download the updater nor write into the site's folders.
TEST_P(Verificar, PrintsBothVersionsAndExitsByTheirOrder) {
    const CheckCase& c = GetParam();
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    QByteArray deployment = ftp.deploymentSections();
    // The replacement covers each place where the port occurs, so sections that share it are sent
    // to the closed port together.
    if (c.serverDown)
        deployment.replace(QByteArray("porta=") + QByteArray::number(ftp.port()),
                           QByteArray("porta=") + QByteArray::number(test::FtpTestServer::closedPort()));
    // Runs after the port change and before the file is written, so a row's function has the last
    // word on the deployment.
    if (c.arrange)
        c.arrange(deployment, ftp);
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), deployment);
    // The production run reads this file; the test-server run reads the one under /www below. Both
    // publish the row's version, so the expected result does not depend on which run the row
    // names.
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
            QByteArray("[sistema]\r\nversao=") + c.published + "\r\n");
    // The updater is on offer, so the check on the server's commands below shows that the run
    // chose not to fetch it.
    ftp.put(QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"), "updater");
    ftp.put(QStringLiteral("/www/contratos/tessavin_erp/versaoonline.ini"),
            QByteArray("[sistema]\r\nversao=") + c.published + "\r\n");

    const CliRun run = runCli(QStringList{QStringLiteral("verificar")} + c.args);
    // Standard error goes with a mismatch, as it holds the reason when a check exits 1.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_EQ(run.out, expectedOutput(c.out));
    if (*c.errorPart == '\0')
        EXPECT_EQ(run.err, QString());
    else
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.errorPart))) << run.err.toStdString();
    // Never the updater, never a local copy of anything.
    for (const QString& command : ftp.commands())
        EXPECT_FALSE(command.contains(QStringLiteral("Atualizador"))) << command.toStdString();
    EXPECT_FALSE(drive.exists(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini")));
    EXPECT_EQ(leftInUtils(drive), QStringList());
}

// The second connection of the production run with its own section, as a site may have it.
std::function<void(QByteArray&, const test::FtpTestServer&)> secondSection(int port, const char* password) {
    // A negative port means the server's own and a null password the right one, so a row changes
    // just what it tests. The deployment is replaced as a whole, which drops any port change made
    // before. The password is captured as a pointer and must outlive the function; the rows pass
    // literals.
    return [port, password](QByteArray& deployment, const test::FtpTestServer& ftp) {
        deployment = ftp.deploymentSections({QStringLiteral("IdFTP_Contabo1")}) +
                     QStringLiteral("[IdFTP_Contabo1]\r\nhost=%1\r\nporta=%2\r\nusuario=%3\r\nsenha=%4\r\n")
                         .arg(ftp.host())
                         .arg(port < 0 ? ftp.port() : port)
                         .arg(ftp.user(), QString::fromUtf8(password ? password : ftp.password().toUtf8().constData()))
                         .toUtf8();
    };
}

const CheckCase kCheckCases[] = {
    {"current", {}, "15.2.3.4", false, 0, "instalada 15.2.3.4\npublicada 15.2.3.4\n{programa}", ""},
    {"newer_published", {}, "15.2.3.5", false, 10, "instalada 15.2.3.4\npublicada 15.2.3.5\n{programa}", ""},
    {"installed_newer",
     {QStringLiteral("producao")},
     "15.2.3.3",
     false,
     0,
     "instalada 15.2.3.4\npublicada 15.2.3.3\n{programa}",
     ""},
    {"json",
     {QStringLiteral("--json")},
     "15.2.3.5",
     false,
     10,
     "{\"instalada\":\"15.2.3.4\",{programa-json}\"publicada\":\"15.2.3.5\"}\n",
     ""},
    {"test_server_run",
     {QStringLiteral("testes"), QStringLiteral("--json")},
     "15.2.3.4",
     false,
     0,
     "{\"instalada\":\"15.2.3.4\",\"publicada\":\"15.2.3.4\"}\n",
     ""},
    {"server_down", {}, "15.2.3.5", true, 1, "", "IdFTP_MasterWEB"},
    {"unknown_run", {QStringLiteral("producão")}, "15.2.3.5", false, 2, "", "uso:"},
    {"two_runs", {QStringLiteral("lw"), QStringLiteral("cb")}, "15.2.3.5", false, 2, "", "uso:"},
    {"unknown_run_with_the_names",
     {QStringLiteral("foo")},
     "15.2.3.5",
     false,
     2,
     "",
     "atualizar-cli verificar: atualização desconhecida \"foo\"; as atualizações são: producao, testes, lw, cb, "
     "servidor1, servidor2\nuso:"},
    // The button logs in twice: a check that passes means both logins work.
    {"second_login_refused",
     {},
     "15.2.3.5",
     false,
     1,
     "",
     "IdFTP_Contabo1 (servidor 127.0.0.1:",
     secondSection(test::FtpTestServer::closedPort(), nullptr)},
    {"second_password_wrong", {}, "15.2.3.5", false, 1, "", "usuário ou senha recusados", secondSection(-1, "errada")},
    {"second_section_of_its_own",
     {},
     "15.2.3.5",
     false,
     10,
     "instalada 15.2.3.4\npublicada 15.2.3.5\n{programa}",
     "",
     secondSection(-1, nullptr)},
};

// The row's name ends the test's name, as in
// Cases/Verificar.PrintsBothVersionsAndExitsByTheirOrder/current, which lets a filter run a single
// row.
INSTANTIATE_TEST_SUITE_P(Cases, Verificar, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What keeps the run from working, said before anything connects: one line each on standard
// error, exit 1, and the server never asked.
struct BeforeConnectingCase {
    const char* name;
    const char* run;
    // Gets the sandbox after makeSite and the deployment text before it is written. Whatever it
    // puts in locked stays alive until the test lets go of it.
    std::function<void(test::Sandbox&, QByteArray& deployment, std::unique_ptr<test::UnwritableFolder>& locked)>
        arrange;
    QStringList lines; // standard error, each line after "atualizar-cli verificar: "; {where}: where the deployment
                       // file was looked for, said where that is not the path named
};

void PrintTo(const BeforeConnectingCase& c, std::ostream* os) {
    *os << c.name;
}

class VerificarBeforeConnecting : public ::testing::TestWithParam<BeforeConnectingCase> {};

// A newer version is waiting on a working server, so exit 1 can only come from the checks made
// before the connection.
TEST_P(VerificarBeforeConnecting, NamesWhatIsMissing) {
    const BeforeConnectingCase& c = GetParam();
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    QByteArray deployment = ftp.deploymentSections();
    // Declared outside the row's function because the folder has to stay unwritable while the
    // program runs.
    std::unique_ptr<test::UnwritableFolder> locked;
    c.arrange(drive, deployment, locked);
    // An empty text stands for no deployment file at all, which is how the first row removes it.
    if (!deployment.isEmpty())
        drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), deployment);

    const CliRun run = runCli({QStringLiteral("verificar"), QString::fromUtf8(c.run)});
    // Let go as soon as the program has ended, before the folder is listed below.
    locked.reset();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    // Where drive C is the machine's own (Windows) the file looked for is the one named.
    const QString named = QStringLiteral("C:\\qvtSistemas\\Atualizar_TESSAVIN.ini");
    const QString local = QDir::toNativeSeparators(drive.at(named));
    // In a sandbox the file that was really looked for lies elsewhere than the path named, and the
    // message says where. When the two are equal but for case, that addition is dropped.
    const QString where = local.compare(named, Qt::CaseInsensitive) == 0
                              ? QString()
                              : QStringLiteral(" (procurado em \"%1\")").arg(local);
    QString expected;
    // Each expected line gets the program's prefix and a line end. The row's text is copied first,
    // since the replacement changes it.
    for (const QString& line : c.lines)
        expected += QStringLiteral("atualizar-cli verificar: ") +
                    QString(line).replace(QStringLiteral("{where}"), where) + QLatin1Char('\n');
    // Compared as a whole, so a second complaint or a usage text after the expected line fails
    // too.
    EXPECT_EQ(run.err, expected);
    // USER opens an FTP login; its absence shows that the run stopped before it tried to log in.
    for (const QString& command : ftp.commands())
        EXPECT_FALSE(command.startsWith(QStringLiteral("USER"))) << command.toStdString();
    // The row without the utilities folder has nothing to list here.
    if (drive.exists(QStringLiteral("c:\\qvtutils"))) {
        EXPECT_EQ(leftInUtils(drive), QStringList());
    }
}

// Each row spoils one thing of an otherwise working site: the deployment file, the run's section,
// a port, the ERP executable, or the utilities folder. The expected text names the path or the key
// concerned.
const BeforeConnectingCase kBeforeConnecting[] = {
    {"no_deployment_file",
     "producao",
     [](test::Sandbox&, QByteArray& deployment, auto&) { deployment.clear(); },
     {QStringLiteral("o arquivo de configuração c:\\qvtSistemas\\Atualizar_TESSAVIN.ini não foi "
                     "encontrado{where}")}},
    {"empty_section_of_the_run",
     "testes",
     [](test::Sandbox&, QByteArray& deployment, auto&) { deployment.prepend("[IdFTP_KingHost]\r\n"); },
     {QStringLiteral("host vazio em [IdFTP_KingHost] do arquivo c:\\qvtSistemas\\Atualizar_TESSAVIN.ini")}},
    {"port_with_a_comment",
     "producao",
     [](test::Sandbox&, QByteArray& deployment, auto&) {
         // All that follows the equals sign is the value, so the port reads as "2121 ; FTP", which
         // is no integer. The section is put in front of the server's own ones.
         deployment.prepend("[IdFTP_MasterWEB]\r\nhost=127.0.0.1\r\nporta=2121 ; FTP\r\n");
     },
     {QStringLiteral("o valor de porta na seção [IdFTP_MasterWEB] do arquivo c:\\qvtSistemas\\Atualizar_TESSAVIN.ini "
                     "não é um número inteiro (\"2121 ; FTP\"); um \";\" no meio da linha não começa um comentário: "
                     "escreva o comentário numa linha própria")}},
    {"erp_executable_missing",
     "producao",
     [](test::Sandbox& drive, QByteArray&, auto&) {
         // Takes away the executable alone and leaves its folder, so the message has to name the
         // file.
         QFile::remove(drive.at(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe")));
     },
     {QStringLiteral("o executável do ERP \"c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe\" não existe: a "
                     "versão instalada é lida dele")}},
    {"utilities_folder_missing",
     "producao",
     [](test::Sandbox& drive, QByteArray&, auto&) {
         QDir(drive.at(QStringLiteral("c:\\qvtutils"))).removeRecursively();
     },
     {QStringLiteral("a pasta \"c:\\qvtutils\" não existe: a atualização baixa nela o atualizador e guarda nela a "
                     "cópia do anterior (o instalador do programa a cria)")}},
    {"utilities_folder_unwritable",
     "producao",
     [](test::Sandbox& drive, QByteArray&, auto& locked) {
         // Stored in the test's pointer and not in a local, which would end with this function
         // before the program starts.
         locked = std::make_unique<test::UnwritableFolder>(drive.at(QStringLiteral("c:\\qvtutils")));
     },
     {QStringLiteral("a pasta \"c:\\qvtutils\" não permite gravar: a atualização baixa nela o atualizador "
                     "e guarda nela a cópia do anterior (o instalador do programa a cria)")}},
};

INSTANTIATE_TEST_SUITE_P(Rows, VerificarBeforeConnecting, ::testing::ValuesIn(kBeforeConnecting), test::RowName());

// With mirrors, what each source published or why it failed; the exit code follows the
// highest version any source published.
TEST(VerificarMirrors, ReportsEachSourceAndExitsByTheHighest) {
    test::Sandbox drive;
    test::FtpTestServer ftp;
    test::HttpTestServer mirror;
    makeSite(drive);
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.4\r\n");
    mirror.put(QStringLiteral("/at/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    const QString refused = QStringLiteral("https://127.0.0.1:%1/at").arg(test::FtpTestServer::closedPort());
    // The ca key names the test server's certificate file, which lets the HTTPS connection to the
    // working mirror pass its certificate check.
    const QByteArray mirrors = QStringLiteral("[espelhos]\r\nproducao=%1, %2\r\nca=%3\r\n")
                                   .arg(refused, mirror.baseUrl(QStringLiteral("/at")), mirror.certificateFile())
                                   .toUtf8();
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections() + mirrors);

    const CliRun text = runCli({QStringLiteral("verificar")});
    EXPECT_EQ(text.exitCode, 10) << text.err.toStdString();
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    // Six lines of text and the empty piece after the last line end. Fatal, because the lines are
    // then taken by index.
    ASSERT_EQ(lines.size(), 7) << text.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("instalada 15.2.3.4"));
    EXPECT_EQ(lines[1], QStringLiteral("publicada 15.2.3.5"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("fonte 127.0.0.1: falhou: "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("conexão recusada"))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("fonte localhost: publicada 15.2.3.5"));
    // An FTP source is named by its section in the deployment file, a mirror by its host.
    EXPECT_EQ(lines[4], QStringLiteral("fonte IdFTP_MasterWEB: publicada 15.2.3.4"));
    EXPECT_EQ(lines[5], programLine());

    const CliRun json = runCli({QStringLiteral("verificar"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 10) << json.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("publicada")).toString(), QStringLiteral("15.2.3.5"));
    const QJsonArray sources = object.value(QStringLiteral("fontes")).toArray();
    // The same three sources in the same order as in the text; one that failed carries erro in
    // place of a version.
    ASSERT_EQ(sources.size(), 3) << json.out.toStdString();
    EXPECT_EQ(sources[0].toObject().value(QStringLiteral("fonte")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(sources[0].toObject().value(QStringLiteral("erro")).toString().contains(QStringLiteral("recusada")));
    EXPECT_EQ(sources[1].toObject().value(QStringLiteral("publicada")).toString(), QStringLiteral("15.2.3.5"));
    EXPECT_EQ(sources[2].toObject().value(QStringLiteral("publicada")).toString(), QStringLiteral("15.2.3.4"));

    // When no source answers: each one's reason, and the failure's exit code.
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"),
                ftp.deploymentSections({QStringLiteral("IdFTP_MasterWEB")}) +
                    QStringLiteral("[IdFTP_MasterWEB]\r\nhost=127.0.0.1\r\nporta=%1\r\n[espelhos]\r\nproducao=%2\r\n")
                        .arg(test::FtpTestServer::closedPort())
                        .arg(refused)
                        .toUtf8());
    const CliRun none = runCli({QStringLiteral("verificar")});
    // A single answer would be enough for a result; with none the check fails, and the reasons of
    // all sources go to standard error.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("nenhuma fonte respondeu"))) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("- 127.0.0.1: "))) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("- IdFTP_MasterWEB: "))) << none.err.toStdString();
}

// A hostile mirror before a good FTP server: verificar ends within the mirrors' time-outs with
// the FTP server's version and the mirror's reason, and the program's peak memory stays small
// (it runs as a child: its peak resident memory is the children's, read once it ended).
struct HostileCheck {
    const char* name;
    // Called once the mirror has its version file; makes the mirror misbehave when that file is
    // asked for.
    std::function<void(test::HttpTestServer&)> fault;
    // Written as timeout_dados: the number of seconds for which the transfer may stay below the
    // least rate.
    int dataTimeoutS;
    const char* reason; // on the mirror's line
};

void PrintTo(const HostileCheck& row, std::ostream* os) {
    *os << row.name;
}

class VerificarHostileMirror : public ::testing::TestWithParam<HostileCheck> {};

// The mirror comes before the FTP server and announces a higher version, so the result shows both
// that the mirror was given up and that nothing of its answer was used.
TEST_P(VerificarHostileMirror, EndsWithTheFtpServersVersion) {
    const HostileCheck& row = GetParam();
    test::Sandbox drive;
    test::FtpTestServer ftp;
    test::HttpTestServer mirror(test::HttpTestServer::Software::TestServer);
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    QFile installed(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"), installed.readAll());
    drive.mkdir(QStringLiteral("c:\\qvtutils")); // the site's own folders, as verificar looks at them
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    mirror.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
               "[sistema]\r\nversao=99.0.0.0\r\n[notas]\r\ntexto=" + QByteArray(60000, 'x') + "\r\n");
    // The fault is set before the program starts, so already the first request meets it.
    row.fault(mirror);
    const QByteArray mirrors =
        QStringLiteral("[espelhos]\r\nproducao=%1\r\nca=%2\r\ntimeout_conexao=3\r\ntimeout_resposta=5\r\n"
                       "timeout_dados=%3\r\n")
            .arg(mirror.baseUrl(), mirror.certificateFile())
            .arg(row.dataTimeoutS)
            .toUtf8();
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections() + mirrors);

    // Measured around the child alone; the set-up of the servers does not count.
    QElapsedTimer clock;
    clock.start();
    const test::CliRun text = test::runCli({QStringLiteral("verificar")});
    const qint64 elapsed = clock.elapsed();
#ifndef Q_OS_WIN
    // The peak memory of the ended program: POSIX keeps one for ended children, Windows none.
    rusage children{};
    // Covers children that have ended and been waited for, hence the place after runCli. The
    // figure is the largest among them, so children of earlier tests in the same process count as
    // well.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
#endif
    EXPECT_EQ(text.exitCode, 10) << text.err.toStdString();
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    // Fatal, because the lines are then taken by index.
    ASSERT_GE(lines.size(), 4) << text.out.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("publicada 15.2.3.5"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("fonte localhost: falhou: "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QString::fromUtf8(row.reason))) << lines[2].toStdString();
    // In milliseconds. The last row allows 30 s for the data, so staying under 15 s shows that
    // another limit ended that transfer.
    EXPECT_LT(elapsed, 15000);
#ifndef Q_OS_WIN
    // Linux gives the figure in KiB, so 256 * 1024 stands for 256 MiB.
    EXPECT_LT(children.ru_maxrss, 256L * 1024) << "KiB"; // ASan's own share included (some 50 MB)
#endif
}

// Each row meets another limit. Endless data passes 64 KiB. One byte every 2 s stays below 1 KiB/s
// for 3 s. The last sends 2048 bytes every 0.4 s, 5120 bytes/s and so fast enough, but 60000 bytes
// would need some 12 s, which is beyond the 5 s allowed for the whole file.
const HostileCheck kHostileChecks[] = {
    {"endless_version_file", [](test::HttpTestServer& m) { m.sendEndlessly(QStringLiteral(".ini")); }, 3,
     "o servidor enviou mais que o limite de 64 KiB"},
    {"version_file_a_byte_every_two_seconds", [](test::HttpTestServer& m) { m.drip(QStringLiteral(".ini"), 1, 2.0); },
     3, "o servidor enviou menos de 1 KiB/s por 3 s"},
    {"version_file_spread_out", [](test::HttpTestServer& m) { m.drip(QStringLiteral(".ini"), 2048, 0.4); }, 30,
     "o arquivo de versão não chegou em 5 s depois da resposta do servidor FTP"},
};

INSTANTIATE_TEST_SUITE_P(Rows, VerificarHostileMirror, ::testing::ValuesIn(kHostileChecks), test::RowName());

// ---------------------------------------------------------------------------------------
// baixar: what a schedule starts; it downloads and checks, and changes nothing of the site.

struct BaixarCase {
    const char* name;
    QStringList args;
    const char* published; // versao in the version file
    // Appended right after the sha256 line, so it still belongs to [sistema]; each line must bring
    // its own line end.
    const char* extra;     // more lines of [sistema]
    int exitCode;
    const char* outStart;  // the start of standard output
    const char* errorPart; // a piece of standard error; "" when it must be empty
    bool downloaded;       // a checked file is left beside the updater
};

class Baixar : public ::testing::TestWithParam<BaixarCase> {};

// Small content that stands in for the updater: served by the FTP server, hashed for the version
// file and compared with what was downloaded.
const QByteArray kScriptUpdater = "#!/bin/sh\n# the next updater\nexit 0\n";

// A newer version is fetched into a file of its own beside the updater's place and checked against
// the published hash; putting it in place is left to another run.
TEST_P(Baixar, DownloadsAndChecksAndChangesNothingOfTheSite) {
    const BaixarCase& c = GetParam();
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());
    // Taken from the bytes that the server sends, so the check of the download succeeds.
    const QByteArray digest = QCryptographicHash::hash(kScriptUpdater, QCryptographicHash::Sha256).toHex();
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
            QByteArray("[sistema]\r\nversao=") + c.published + "\r\nsha256=" + digest + "\r\n" + c.extra);
    ftp.put(QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"), kScriptUpdater);

    const CliRun run = runCli(QStringList{QStringLiteral("baixar")} + c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    // Only the start is compared, as the rows stop at "baixada " and leave the rest of that line
    // open.
    EXPECT_TRUE(*c.outStart == '\0' || run.out.startsWith(QString::fromUtf8(c.outStart))) << run.out.toStdString();
    if (*c.errorPart == '\0')
        EXPECT_EQ(run.err, QString());
    else
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.errorPart))) << run.err.toStdString();
    // Never the updater in place, its kept copy or the local copy of the version file.
    EXPECT_FALSE(drive.exists(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe")));
    // Neither file existed before the run, so finding one would mean that baixar had begun to
    // install.
    EXPECT_FALSE(drive.exists(QStringLiteral("c:\\qvtutils\\Atualizaca_Ant_2")));
    EXPECT_FALSE(drive.exists(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini")));
    // The part after "baixando-" is not fixed, so the file is found by a pattern.
    const QStringList parts = QDir(drive.at(QStringLiteral("c:\\qvtutils")))
                                  .entryList({QStringLiteral("Tessavin_Atualizador_ERP.exe.baixando-*")}, QDir::Files);
    // Fatal, so that first() below is not called on an empty list. On a failure the folder's whole
    // contents are shown.
    ASSERT_EQ(parts.size(), c.downloaded ? 1 : 0) << leftInUtils(drive).join(' ').toStdString();
    if (c.downloaded) {
        EXPECT_EQ(drive.read(QStringLiteral("c:\\qvtutils\\") + parts.first()), kScriptUpdater);
    }
    // With wrong arguments the program ends at the usage text, so there is neither an identifier
    // nor a log to look at.
    if (run.exitCode == 2)
        return; // nothing ran
    // The site's identifier, made once beside the log, and the trace in the log.
    EXPECT_EQ(drive.read(QString::fromLatin1(update::kSiteIdFile)).trimmed().size(), 32);
    // The log names the run as producao even for the rows without arguments: that is the default.
    EXPECT_TRUE(QString::fromUtf8(drive.read(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log")))
                    .contains(QStringLiteral("atualizar-cli baixar producao")));
}

// The paused row shows that a newer version need not give 10: at liberacao=0 no site takes it, so
// the exit code is 0 and the reason goes to standard error. The wait row uses 0 minutes so that
// the test does not pause.
const BaixarCase kBaixarCases[] = {
    {"nothing_newer", {}, "15.2.3.4", "", 0, "instalada 15.2.3.4\npublicada 15.2.3.4\n", "", false},
    {"newer_downloaded_and_checked",
     {},
     "15.2.3.5",
     "",
     10,
     "instalada 15.2.3.4\npublicada 15.2.3.5\nbaixada ",
     "",
     true},
    {"random_wait_of_zero_minutes",
     {QStringLiteral("producao"), QStringLiteral("--espera-aleatoria"), QStringLiteral("0")},
     "15.2.3.5",
     "",
     10,
     "instalada 15.2.3.4\npublicada 15.2.3.5\nbaixada ",
     "",
     true},
    {"json", {QStringLiteral("--json")}, "15.2.3.5", "", 10, "{\"arquivo\":", "", true},
    {"paused_by_the_publisher",
     {},
     "15.2.3.5",
     "liberacao=0\r\n",
     0,
     "instalada 15.2.3.4\npublicada 15.2.3.5\n",
     "está liberada para 0% das instalações e esta não está entre elas",
     false},
    {"a_wait_that_is_no_number",
     {QStringLiteral("--espera-aleatoria"), QStringLiteral("x")},
     "15.2.3.5",
     "",
     2,
     "",
     "uso:",
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Baixar, ::testing::ValuesIn(kBaixarCases), test::RowName());

// A window's run holds the run lock: baixar says so and ends, touching nothing.
TEST(BaixarLock, ARunUnderWayInAWindowEndsIt) {
    // Needs sh and the flock command: a shell plays the window that holds the lock while baixar
    // runs.
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.5\r\n");
    ftp.put(QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"), kScriptUpdater);
    const QString lock = drive.at(QStringLiteral("c:\\qvtSistemas")) + QStringLiteral("/Atualizar_TESSAVIN.trava");
    // A marker file, created once the lock is taken. It lies outside the utilities folder, so it
    // does not disturb the check on what was left there.
    const QString held = drive.root() + QStringLiteral("/trava-tomada");
    QProcess window;
    // Opens the lock file as descriptor 9, creating it if need be, and locks it or leaves with 3.
    // The final exec turns the shell itself into sleep: the descriptor stays open, and the kill
    // below ends the very process that holds the lock. A sleep started as a child would survive
    // the kill and keep it.
    window.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>'%1'; flock -n 9 || exit 3; "
                                                                             "echo > '%2'; exec sleep 60")
                                                                  .arg(lock, held)});
    ASSERT_TRUE(window.waitForStarted());
    // Waits up to 500 * 20 ms = 10 s for the marker. Without this wait baixar could start first
    // and find the lock free.
    for (int i = 0; i < 500 && !QFileInfo::exists(held); ++i)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(held)) << "flock did not take the lock";

    const CliRun run = runCli({QStringLiteral("baixar")});
    // The lock is held until baixar has ended; from here on it is no longer needed.
    window.kill();
    window.waitForFinished();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("atualizar-cli baixar: Outra atualização já está em andamento")))
        << run.err.toStdString();
    // Not one FTP command: the lock is looked at before anything connects.
    EXPECT_TRUE(ftp.commands().isEmpty()) << ftp.commands().join('|').toStdString();
    EXPECT_EQ(leftInUtils(drive), QStringList());
}

// verificar's last line on Linux: the program's release that the production run's sources
// publish in their own folder, read as a site's copy reads it, and apt named as what updates
// the program here. A version file that is not one publishes nothing; another run says nothing
// of the program.
struct ProgramCheck {
    const char* name;
    QByteArray versionFile; // /contratos/atualizar_tessavin/versaoprograma.ini; empty: none
    const char* run;
    // A version is expected in its four-field form: 1.1 in the file appears as 1.1.0.0.
    const char* published; // in the line; nullptr: no line
};

// A file that cannot be used counts as none: a name that leads to another folder, or a version
// with a suffix, gives "nenhum" and no error. The testes row has a valid file and still expects no
// line about the program.
const ProgramCheck kProgramChecks[] = {
    {"published",
     "[programa]\r\nversao=1.1\r\narquivo=atualizar-tessavin-1.1-win64-setup.exe\r\nsha256=" + QByteArray(64, 'a') +
         "\r\ntamanho=1000\r\n",
     "producao", "1.1.0.0"},
    {"none", "", "producao", "nenhum"},
    {"installer_in_another_folder",
     "[programa]\r\nversao=1.1\r\narquivo=..\\tessavin_erp\\Tessavin_Atualizador_ERP.exe\r\nsha256=" +
         QByteArray(64, 'a') + "\r\n",
     "producao", "nenhum"},
    {"version_that_is_none", "[programa]\r\nversao=1.1-beta\r\narquivo=a.exe\r\nsha256=" + QByteArray(64, 'a') + "\r\n",
     "producao", "nenhum"},
    {"test_server_run", "[programa]\r\nversao=1.1\r\narquivo=a.exe\r\nsha256=" + QByteArray(64, 'a') + "\r\n", "testes",
     nullptr},
};

class VerificarProgram : public ::testing::TestWithParam<ProgramCheck> {};

// The program's version does not touch the exit code, which follows the ERP's versions alone.
TEST_P(VerificarProgram, SaysThePublishedVersionAndThatAptUpdatesIt) {
    const ProgramCheck& row = GetParam();
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());
    // Equal to the installed version, so the exit code is 0 in each row. The file under /www says
    // the same to the testes run.
    ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), "[sistema]\r\nversao=15.2.3.4\r\n");
    ftp.put(QStringLiteral("/www/contratos/tessavin_erp/versaoonline.ini"), "[sistema]\r\nversao=15.2.3.4\r\n");
    if (!row.versionFile.isEmpty())
        ftp.put(QStringLiteral("/contratos/atualizar_tessavin/versaoprograma.ini"), row.versionFile);

    const CliRun run = runCli({QStringLiteral("verificar"), QString::fromUtf8(row.run)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Empty pieces are skipped, so the line end at the close adds nothing to the counts below.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!row.published) {
        // The installed and the published line, and nothing after them.
        EXPECT_EQ(lines.size(), 2) << run.out.toStdString();
        return;
    }
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    EXPECT_EQ(lines[2], programLine(QString::fromUtf8(row.published)));
    // Nothing of the program downloaded: its version file only.
    for (const QString& command : ftp.commands())
        EXPECT_FALSE(command.contains(QStringLiteral(".exe"))) << command.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, VerificarProgram, ::testing::ValuesIn(kProgramChecks), test::RowName());

// verificar tells a staged release's share and whether this site's scheduled download takes it.
TEST(VerificarRollout, SaysTheShareAndWhetherThisSiteIsInside) {
    test::Sandbox drive;
    test::FtpTestServer ftp;
    makeSite(drive);
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());
    // A fixed identifier puts the site at the same place in the rollout on each run of the test.
    const QString site = QStringLiteral("0123456789abcdef0123456789abcdef");
    drive.write(QString::fromLatin1(update::kSiteIdFile), site.toLatin1() + "\r\n");
    // A file of this user that no one else may change, as the program makes it.
    QFile::setPermissions(drive.at(QString::fromLatin1(update::kSiteIdFile)),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const int bucket = update::rolloutBucket(site, QStringLiteral("15020305"));
    // The values around the edge: a site is inside when the share is greater than its place. With
    // place 40, shares of 0 and 40 leave it out and 41 takes it in.
    for (const int percent : {0, bucket, bucket + 1}) {
        ftp.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"),
                "[sistema]\r\nversao=15.2.3.5\r\nliberacao=" + QByteArray::number(percent) + "\r\n");
        const CliRun run = runCli({QStringLiteral("verificar")});
        // A newer version gives 10 even to a site outside the share; verificar reports the rollout
        // but does not let it decide.
        EXPECT_EQ(run.exitCode, 10) << run.err.toStdString();
        EXPECT_EQ(run.out,
                  QStringLiteral("instalada 15.2.3.4\npublicada 15.2.3.5\nliberacao %1: esta instalação "
                                 "(faixa %2) está %3\n%4\n")
                      .arg(percent)
                      .arg(bucket)
                      .arg(percent > bucket ? QStringLiteral("dentro") : QStringLiteral("fora"), programLine()))
            << run.out.toStdString();
    }
}

} // namespace
} // namespace atualizar
