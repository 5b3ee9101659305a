/*
 * Checks how Windows paths on drive C are mapped to files on the local disk, where case matters.
 * The mapping tests create a Sandbox, put files or folders in it under one spelling, ask
 * localPath() for another and compare the result with the sandbox's own path. The remaining tests
 * need no files: one checks which strings count as drive C paths, the other which environment
 * variable decides the root.
 */
#include "platform/DriveC.h"

#include "support/EnvVar.h"
#include "support/Sandbox.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace atualizar::platform {
namespace {

using test::EnvVar;

struct SpellingRow {
    const char* name;
    const char* onDisk;  // how the file is spelled on the disk
    const char* asAsked; // how the program spells it
};

class DriveCSpelling : public testing::TestWithParam<SpellingRow> {};

// The spelling on disk is asked for as well, so an exact match and a match by case must both end
// at the same file.
TEST_P(DriveCSpelling, EverySpellingReachesTheOneFile) {
    test::Sandbox drive;
    const QString onDisk = QString::fromUtf8(GetParam().onDisk);
    drive.write(onDisk, "x");
    EXPECT_EQ(localPath(onDisk), drive.at(onDisk));
    EXPECT_EQ(localPath(QString::fromUtf8(GetParam().asAsked)), drive.at(onDisk));
}

// The last row needs case folding beyond ASCII: Ç and ç, or à and ã, differ in their bytes but
// must match.
INSTANTIATE_TEST_SUITE_P(
    SystemSpellings, DriveCSpelling,
    testing::Values(SpellingRow{"updater_lower_on_disk", "c:\\qvtutils\\Tessavin_Atualizador.exe",
                                "C:\\qvtUtils\\tessavin_atualizador.exe"},
                    SpellingRow{"updater_capitals_on_disk", "C:\\qvtUtils\\tessavin_atualizador.exe",
                                "c:\\qvtutils\\Tessavin_Atualizador.exe"},
                    SpellingRow{"erp_folder", "c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe",
                                "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\Tessavin.exe"},
                    SpellingRow{"all_capitals", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
                                "C:\\QVTSISTEMAS\\QVTTESSAVIN_COMMERCE_ERP\\VERSAOONLINE.INI"},
                    // Forward slashes and doubled separators are read as Windows reads them.
                    SpellingRow{"slashes_and_doubled_separators",
                                "c:\\qvtUtils\\Atualizaca_Ant_2\\Tessavin_Atualizador_ERP.exe",
                                "c:/QVTUTILS//atualizaca_ant_2\\\\tessavin_atualizador_erp.EXE"},
                    // Non-ASCII letters match in any case too.
                    SpellingRow{"non_ascii_letters", "c:\\Configuração\\Ação.ini", "C:\\CONFIGURAÇÃO\\ação.INI"}),
    [](const testing::TestParamInfo<SpellingRow>& info) { return std::string(info.param.name); });

// Needs a disk that tells case apart, since the three files would otherwise overwrite each other.
TEST(DriveCMapping, ExactCaseWinsWhenTwoEntriesDifferOnlyByCase) {
    test::Sandbox drive;
    drive.write(QStringLiteral("c:\\qvtUtils\\Tessavin.exe"), "upper");
    drive.write(QStringLiteral("c:\\qvtUtils\\tessavin.exe"), "lower");
    drive.write(QStringLiteral("c:\\QVTUTILS\\tessavin.exe"), "other folder");
    EXPECT_EQ(localPath(QStringLiteral("c:\\qvtUtils\\Tessavin.exe")),
              drive.at(QStringLiteral("c:\\qvtUtils\\Tessavin.exe")));
    EXPECT_EQ(localPath(QStringLiteral("c:\\qvtUtils\\tessavin.exe")),
              drive.at(QStringLiteral("c:\\qvtUtils\\tessavin.exe")));
    // The exact match counts for folders too: qvtUtils also holds a tessavin.exe, yet the one
    // under QVTUTILS must be found.
    EXPECT_EQ(localPath(QStringLiteral("c:\\QVTUTILS\\tessavin.exe")),
              drive.at(QStringLiteral("c:\\QVTUTILS\\tessavin.exe")));
    // No exact match: one of the two, never a third spelling.
    const QString any = localPath(QStringLiteral("c:\\qvtUtils\\TESSAVIN.EXE"));
    // Either file is accepted, as neither spelling is closer to the one asked for.
    EXPECT_TRUE(any == drive.at(QStringLiteral("c:\\qvtUtils\\Tessavin.exe")) ||
                any == drive.at(QStringLiteral("c:\\qvtUtils\\tessavin.exe")))
        << any.toStdString();
}

// Matching goes component by component: QVTUTILS exists and becomes qvtUtils, while the two names
// after it are not on the disk and stay as asked. A path for a file yet to be created thus lands
// in the existing folder.
TEST(DriveCMapping, MissingComponentsKeepTheirSpelling) {
    test::Sandbox drive;
    drive.mkdir(QStringLiteral("c:\\qvtUtils"));
    EXPECT_EQ(localPath(QStringLiteral("C:\\QVTUTILS\\Atualizaca_Ant_1\\Tessavin_Atualizador.exe")),
              drive.root() + QStringLiteral("/qvtUtils/Atualizaca_Ant_1/Tessavin_Atualizador.exe"));
    // Nothing here exists, so both names are kept; the trailing separator is dropped.
    EXPECT_EQ(localPath(QStringLiteral("c:\\Nova\\Pasta\\")), drive.root() + QStringLiteral("/Nova/Pasta"));
}

TEST(DriveCMapping, NeverClimbsAboveDriveC) {
    test::Sandbox drive;
    drive.mkdir(QStringLiteral("c:\\qvtUtils"));
    // Both ".." are dropped at the root of the drive, so the rest stays below the sandbox instead
    // of reaching the system's /etc.
    EXPECT_EQ(localPath(QStringLiteral("c:\\..\\..\\etc\\passwd")), drive.root() + QStringLiteral("/etc/passwd"));
    // "." changes nothing, the first ".." leaves qvtutils and the second, already at the root, has
    // no effect.
    EXPECT_EQ(localPath(QStringLiteral("c:\\qvtutils\\.\\..\\..\\x")), drive.root() + QStringLiteral("/x"));
    // "a" and the ".." after it cancel out although "a" is not on the disk, and qvtutils still
    // takes its spelling from there.
    EXPECT_EQ(localPath(QStringLiteral("c:\\qvtutils\\a\\..\\b")), drive.root() + QStringLiteral("/qvtUtils/b"));
}

TEST(DriveCMapping, DriveCItself) {
    test::Sandbox drive;
    for (const char* path : {"c:", "C:\\", "c:/", "c:\\\\"})
        EXPECT_EQ(localPath(QString::fromLatin1(path)), QDir::cleanPath(drive.root())) << path;
}

// "c:relativo" has no separator after the colon; Windows reads it as relative to the current
// folder of drive C, so it is not mapped to the root.
TEST(DriveCMapping, OtherPathsOnlyChangeTheirSeparators) {
    test::Sandbox drive;
    EXPECT_EQ(localPath(QStringLiteral("D:\\Dados\\x.ini")), QStringLiteral("D:/Dados/x.ini"));
    EXPECT_EQ(localPath(QStringLiteral("relativo\\Arq.ini")), QStringLiteral("relativo/Arq.ini"));
    EXPECT_EQ(localPath(QStringLiteral("/tmp/Arq.ini")), QStringLiteral("/tmp/Arq.ini"));
    EXPECT_EQ(localPath(QStringLiteral("c:relativo")), QStringLiteral("c:relativo"));
}

// The rule the rows fix: the letter c in either case at the very start, a colon, then the end or a
// separator of either kind. "c:x" fails on the last part, "cc:\x" on the first.
TEST(DriveCMapping, IsDriveCPath) {
    const std::pair<const char*, bool> rows[] = {
        {"c:", true},     {"C:", true}, {"c:\\x", true}, {"C:/x", true},       {"c:x", false},
        {"d:\\x", false}, {"", false},  {"c", false},    {"\\\\c:\\x", false}, {"cc:\\x", false}};
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(isDriveCPath(QString::fromLatin1(path)), expected) << path;
}

TEST(DriveCRoot, ExplicitRootThenWinePrefixThenHome) {
    // Set for the whole test, so the first two blocks also show that HOME yields to the other
    // variables.
    EnvVar home("HOME", QByteArray("/home/tecnico"));
    {
        // Names the drive C folder itself, so no drive_c is appended as it is for WINEPREFIX; the
        // trailing slash is removed.
        EnvVar explicitRoot("ATUALIZAR_DRIVE_C", QByteArray("/srv/drive_c/"));
        EnvVar prefix("WINEPREFIX", QByteArray("/opt/wine"));
        EXPECT_EQ(driveCRoot(), QStringLiteral("/srv/drive_c"));
    }
    {
        EnvVar explicitRoot("ATUALIZAR_DRIVE_C", std::nullopt);
        EnvVar prefix("WINEPREFIX", QByteArray("/opt/wine/"));
        EXPECT_EQ(driveCRoot(), QStringLiteral("/opt/wine/drive_c"));
    }
    {
        // An empty value here, where the block above passes nullopt: both must fall through to the
        // next choice.
        EnvVar explicitRoot("ATUALIZAR_DRIVE_C", QByteArray());
        EnvVar prefix("WINEPREFIX", std::nullopt);
        // Without WINEPREFIX, Wine keeps its files in .wine under the home folder.
        EXPECT_EQ(driveCRoot(), QStringLiteral("/home/tecnico/.wine/drive_c"));
        EXPECT_EQ(localPath(QStringLiteral("c:\\qvtUtils\\x.exe")),
                  QStringLiteral("/home/tecnico/.wine/drive_c/qvtUtils/x.exe"));
    }
}

} // namespace
} // namespace atualizar::platform
