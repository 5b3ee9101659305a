#include "core/Log.h"
#include "platform/LogFile.h"

#include "support/FileLinks.h"
#include "support/RowName.h"
#ifndef Q_OS_WIN
#include "support/UnwritableFolder.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// Links, permission bits and owners are checked where the system has them as POSIX does; on
// Windows the rows that plant what Windows has (links, a second name) run all the same.
#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace atualizar::diagnostics {
namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
    f.close();
    std::error_code error;
    std::filesystem::permissions(path.toStdWString(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 error);
    ASSERT_FALSE(error) << error.message();
}

TEST(LogFile, RotatesPastTheLimitAndKeepsThreeFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.log"));
    LogFile log(path, 400, 3);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("linha %1 ").arg(i, 3, 10, QLatin1Char('0')) +
                                                            QString(20, QLatin1Char('x'))));

    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("Atualizar_TESSAVIN.log"), QStringLiteral("Atualizar_TESSAVIN.log.1"),
                                  QStringLiteral("Atualizar_TESSAVIN.log.2")}));
    for (const QString& name : files)
        EXPECT_LE(QFile(dir.filePath(name)).size(), 400) << name.toStdString();
    // The newest line is in the current file, the lines before it in .1, older ones in .2.
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("linha 039")));
    EXPECT_TRUE(readAll(path + QStringLiteral(".2")).contains(QStringLiteral("[passo] linha")));
    EXPECT_FALSE(readAll(path + QStringLiteral(".2")).contains(QStringLiteral("linha 000")));
}

TEST(LogFile, OneLinePerEntryWithTimeAndStep) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    LogFile log(path);
    ASSERT_TRUE(log.append(QStringLiteral("baixar"), QStringLiteral("primeira\r\nsegunda")));
    const QString text = readAll(path);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" [baixar] primeira | segunda\n"))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(text.indexOf(QLatin1Char('[')), 24); // "yyyy-MM-dd hh:mm:ss.zzz "
}

// The file stays open between lines, yet every line goes to the file the path names when it
// is written: a technician may move the log away, or another instance may write to it.
TEST(LogFile, EachLineGoesToTheFileThePathNamesThen) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    LogFile log(path, 400, 3);
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("primeira")));
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("levado.log"))));
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("segunda")));
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("segunda")));
    EXPECT_FALSE(readAll(path).contains(QStringLiteral("primeira")));
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("levado.log"))).contains(QStringLiteral("segunda")));

#ifndef Q_OS_WIN // there a removed file keeps its name until the log lets go of it
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("terceira")));
    EXPECT_TRUE(readAll(path).endsWith(QStringLiteral(" [passo] terceira\n"))) << readAll(path).toStdString();

    // Another writer filled the file meanwhile: the limit counts its lines too.
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
        other.write(QByteArray(350, 'o') + '\n');
    }
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("quarta")));
    EXPECT_LE(QFile(path).size(), 400);
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("quarta")));
    EXPECT_TRUE(readAll(path + QStringLiteral(".1")).contains(QStringLiteral("ooo")));
#endif
}

TEST(LogFile, UnwritableFolderIsReportedNotThrown) {
    LogFile log(QStringLiteral("/nonexistent-folder/sub/a.log"));
    EXPECT_FALSE(log.append(QStringLiteral("x"), QStringLiteral("y")));
}

// A local path in a line is spelled as the system spells paths, whatever spelling it came in.
TEST(LogFile, PathsInALineHaveTheSystemsSeparators) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.log"));
    LogFile log(path);
    const QString named = dir.filePath(QStringLiteral("qvtutils/Tessavin_Atualizador.exe")); // Qt's "/"
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("substituído \"%1\"").arg(named)));
    EXPECT_TRUE(readAll(path).endsWith(QStringLiteral("substituído \"%1\"\n").arg(QDir::toNativeSeparators(named))))
        << readAll(path).toStdString();
}

// A folder at the log's name (no file can take its place): the first line fails at once, one
// note goes to stderr, and the lines after it cost nothing; nothing is left beside it.
TEST(LogFile, AFolderAtItsNameIsGivenUpAfterOneTry) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.log"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Atualizar_TESSAVIN.log")));
    LogFile log(path);
    testing::internal::CaptureStderr();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(log.append(QStringLiteral("passo"), QStringLiteral("linha %1").arg(i)));
    const qint64 elapsedMs = clock.elapsed();
    // UTF-8 on every system (a pipe or a file is read so), whatever the local code page.
    const QString note = QString::fromUtf8(testing::internal::GetCapturedStderr());
    EXPECT_LT(elapsedMs, 1000);
    EXPECT_EQ(note.count(QLatin1Char('\n')), 1) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("não será gravado"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QDir::toNativeSeparators(path))) << "the path as the system spells it";
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList{QStringLiteral("Atualizar_TESSAVIN.log")});
}

TEST(DiagnosticsLog, SecretsNeverReachTheFileAndNothingIsWrittenWithoutALog) {
    QTemporaryDir dir;
    LogFile log(dir.filePath(QStringLiteral("a.log")));
    EXPECT_FALSE(write(QStringLiteral("x"), QStringLiteral("sem log")));
    install(&log);
    addSecret(QStringLiteral("s3nh4-secreta"));
    addSecret(QStringLiteral("Qv")); // short, and still a password
    addSecret(QStringLiteral("masterkey"));
    addSecret(QStringLiteral("masterkey#2024")); // holds the one registered before it
    EXPECT_TRUE(write(QStringLiteral("ftp"), QStringLiteral("erro ao entrar com s3nh4-secreta em Qv")));
    EXPECT_TRUE(write(QStringLiteral("banco"), QStringLiteral("senha masterkey#2024 recusada")));
    install(nullptr);
    EXPECT_FALSE(write(QStringLiteral("x"), QStringLiteral("depois")));
    const QString text = readAll(log.path());
    EXPECT_TRUE(text.contains(QStringLiteral("erro ao entrar com **** em ****\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("senha **** recusada\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3nh4")));
    EXPECT_FALSE(text.contains(QStringLiteral("2024")));
    EXPECT_FALSE(text.contains(QStringLiteral("sem log")));
    EXPECT_FALSE(text.contains(QStringLiteral("depois")));
}

// No character of a secret shows, however the secrets overlap and whatever their length.
struct MaskRow {
    const char* name;
    QStringList secrets; // in the order they were registered
    QString text;
    QString logged;
};

void PrintTo(const MaskRow& row, std::ostream* os) {
    *os << row.name;
}

class MaskSecrets : public testing::TestWithParam<MaskRow> {};

TEST_P(MaskSecrets, HidesEveryCharacterOfEverySecret) {
    const MaskRow& row = GetParam();
    EXPECT_EQ(maskSecrets(row.text, row.secrets), row.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MaskSecrets,
    testing::Values(
        MaskRow{"OneSecret", {"s3nh4"}, "PASS s3nh4 ok", "PASS **** ok"},
        MaskRow{"EveryOccurrence", {"s3nh4"}, "s3nh4 e s3nh4", "**** e ****"},
        MaskRow{
            "ShorterOneRegisteredFirst", {"masterkey", "masterkey#2024"}, "senha masterkey#2024 fim", "senha **** fim"},
        MaskRow{"LongerOneRegisteredFirst", {"masterkey#2024", "masterkey"}, "senha masterkey#2024", "senha ****"},
        MaskRow{"ShorterOneAloneStillMasked", {"masterkey#2024", "masterkey"}, "masterkey#2023", "****#2023"},
        MaskRow{"SecretsThatOverlap", {"abcdef", "defghi"}, "xabcdefghiy", "x****y"},
        MaskRow{"SecretsSideBySide", {"abc", "xyz"}, "-abcxyz-", "-****-"},
        MaskRow{"RepeatsThatOverlap", {"aa"}, "baaab", "b****b"},
        MaskRow{"OneCharacter", {"k"}, "kiwi e kart", "****iwi e ****art"},
        MaskRow{"TwoCharacters", {"ab"}, "ab cab abc", "**** c**** ****c"},
        MaskRow{"CaseCounts", {"Senha1"}, "senha1 Senha1", "senha1 ****"},
        MaskRow{"EmptySecretMasksNothing", {""}, "texto", "texto"},
        MaskRow{"NoSecretInTheText", {"zzz"}, "texto", "texto"}),
    test::RowName());

// What may lie at the log's names before a line is written, in a folder others can write to.
// Whatever it is, the line goes to a regular file of this user with one name, that no one
// else may change, at the log's name; no file a link names, no second name of another file and
// no file of someone else is written; no link is left at any of the log's names.
struct PlantedRow {
    const char* name;
    // Leaves something at the log's names (`log`, a full log when the row rotates) and says
    // which file must keep its contents (opened by the test before the line, so the file
    // itself is compared, whatever name it has afterwards) and which path must stay absent.
    std::function<void(const QString& log, const QString& outside, QString* keep, QString* absent)> plant;
    bool rotates = false; // the line takes the log past its limit
};

void PrintTo(const PlantedRow& row, std::ostream* os) {
    *os << row.name;
}

class PlantedAtTheLogsNames : public testing::TestWithParam<PlantedRow> {};

TEST_P(PlantedAtTheLogsNames, IsNeverWrittenThroughOrFollowed) {
    const PlantedRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    const QString log = dir.filePath(QStringLiteral("logs/Atualizar_TESSAVIN.log"));
    const QString outside = dir.filePath(QStringLiteral("alheio.txt"));
    writeFile(outside, "conteudo alheio\n");
    if (row.rotates)
        writeFile(log, QByteArray(380, 'v') + '\n'); // the next line passes 400 bytes
    QString keep;
    QString absent;
    row.plant(log, outside, &keep, &absent);
    if (HasFatalFailure() || IsSkipped())
        return;
    QFile kept(keep);
    ASSERT_TRUE(keep.isEmpty() || kept.open(QIODevice::ReadOnly)) << keep.toStdString();
    const QByteArray before = kept.isOpen() ? kept.readAll() : QByteArray();
#ifdef Q_OS_WIN
    // An open file's names cannot be replaced there unless every opener allows it, which a
    // QFile does not: the file is read again by its name (on Windows it is never the log).
    kept.close();
#endif

    LogFile logFile(log, 400, 3);
    EXPECT_TRUE(logFile.append(QStringLiteral("passo"), QStringLiteral("linha nova")));

#ifdef Q_OS_WIN
    ASSERT_TRUE(keep.isEmpty() || kept.open(QIODevice::ReadOnly)) << keep.toStdString();
#endif
    if (kept.isOpen()) {
        ASSERT_TRUE(kept.seek(0));
        EXPECT_EQ(kept.readAll(), before) << "a file that is not the log's own was written";
    }
    if (!absent.isEmpty()) {
        EXPECT_FALSE(QFileInfo(absent).exists() || QFileInfo(absent).isSymLink()) << "created through a link";
    }
    const std::filesystem::path logPath = log.toStdWString();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(logPath)));
    EXPECT_EQ(std::filesystem::hard_link_count(logPath), 1u);
#ifndef Q_OS_WIN
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0022, 0u);
#endif
    EXPECT_TRUE(readAll(log).endsWith(QStringLiteral(" [passo] linha nova\n"))) << readAll(log).toStdString();
    for (const char* suffix : {"", ".1", ".2"}) {
        EXPECT_FALSE(QFileInfo(log + QLatin1String(suffix)).isSymLink())
            << "a link is left at the log's name" << suffix;
    }
    if (row.rotates) {
        EXPECT_TRUE(readAll(log + QStringLiteral(".1")).startsWith(QStringLiteral("vvvv")));
    }
}

std::vector<PlantedRow> plantedRows() {
    std::vector<PlantedRow> rows{
        PlantedRow{"LinkAtTheLogsName",
                   [](const QString& log, const QString& outside, QString* keep, QString*) {
                       test::symlinkTo(outside, log);
                       *keep = outside;
                   }},
        PlantedRow{"LinkToNothingAtTheLogsName",
                   [](const QString& log, const QString& outside, QString*, QString* absent) {
                       *absent = outside + QStringLiteral(".novo");
                       test::symlinkTo(*absent, log);
                   }},
        PlantedRow{"LinkAtTheFirstRotatedName",
                   [](const QString& log, const QString& outside, QString* keep, QString*) {
                       test::symlinkTo(outside, log + QStringLiteral(".1"));
                       *keep = outside;
                   },
                   true},
        PlantedRow{"LinkAtTheOldestRotatedName",
                   [](const QString& log, const QString& outside, QString* keep, QString*) {
                       writeFile(log + QStringLiteral(".1"), "antigo\n");
                       test::symlinkTo(outside, log + QStringLiteral(".2"));
                       *keep = outside;
                   },
                   true},
        PlantedRow{"LinkToNothingAtARotatedName",
                   [](const QString& log, const QString& outside, QString*, QString* absent) {
                       *absent = outside + QStringLiteral(".novo");
                       test::symlinkTo(*absent, log + QStringLiteral(".1"));
                   },
                   true},
        PlantedRow{"HardLinkedLog", [](const QString& log, const QString& outside, QString* keep, QString*) {
                       test::hardLink(outside, log);
                       *keep = outside;
                   }}};
#ifndef Q_OS_WIN
    rows.insert(rows.end(),
                {

                    PlantedRow{"GroupWritableLog",
                               [](const QString& log, const QString&, QString* keep, QString*) {
                                   writeFile(log, "escrito pelo grupo\n");
                                   ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0664), 0);
                                   *keep = log;
                               }},
                    PlantedRow{"WorldWritableLog",
                               [](const QString& log, const QString&, QString* keep, QString*) {
                                   writeFile(log, "escrito por qualquer um\n");
                                   ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0646), 0);
                                   *keep = log;
                               }},
                    PlantedRow{"AnotherUsersLog", [](const QString& log, const QString&, QString* keep, QString*) {
                                   if (::geteuid() != 0)
                                       GTEST_SKIP()
                                           << "only root can give a file to another user, and this test does not "
                                              "run as root";
                                   writeFile(log, "de outro usuario\n");
                                   // 65534: nobody, an account that exists on every Debian system.
                                   ASSERT_EQ(::chown(QFile::encodeName(log).constData(), 65534, 65534), 0)
                                       << std::strerror(errno);
                                   *keep = log;
                               }}});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedAtTheLogsNames, testing::ValuesIn(plantedRows()), test::RowName());

#ifndef Q_OS_WIN
// A link at the log's name in a folder where nothing new can be created: the link cannot be
// replaced, so nothing is written, and stderr says so once; the log works again at the next
// run (tryAgain) once the folder lets it.
TEST(LogFile, ALinkThatCannotBeReplacedSkipsTheLogWithANote) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    const QString log = dir.filePath(QStringLiteral("logs/Atualizar_TESSAVIN.log"));
    const QString outside = dir.filePath(QStringLiteral("alheio.txt"));
    writeFile(outside, "conteudo alheio\n");
    test::symlinkTo(outside, log);
    LogFile logFile(log);
    {
        const test::UnwritableFolder locked(dir.filePath(QStringLiteral("logs")));
        testing::internal::CaptureStderr();
        const bool first = logFile.append(QStringLiteral("passo"), QStringLiteral("primeira"));
        const bool second = logFile.append(QStringLiteral("passo"), QStringLiteral("segunda"));
        const QString note = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        EXPECT_EQ(note.count(QStringLiteral("não será gravado")), 1) << note.toStdString();
        EXPECT_TRUE(note.contains(log)) << note.toStdString();
    }
    EXPECT_EQ(readAll(outside), QStringLiteral("conteudo alheio\n"));
    EXPECT_EQ(
        QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList{QStringLiteral("Atualizar_TESSAVIN.log")})
        << "a file made for the log was left behind";

    EXPECT_FALSE(logFile.append(QStringLiteral("passo"), QStringLiteral("ainda desistido")));
    logFile.tryAgain();
    EXPECT_TRUE(logFile.append(QStringLiteral("passo"), QStringLiteral("terceira")));
    EXPECT_FALSE(QFileInfo(log).isSymLink());
    EXPECT_TRUE(readAll(log).endsWith(QStringLiteral(" [passo] terceira\n")));
    EXPECT_EQ(readAll(outside), QStringLiteral("conteudo alheio\n"));
}

#endif

} // namespace
} // namespace atualizar::diagnostics
