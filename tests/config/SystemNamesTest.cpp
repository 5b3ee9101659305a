/*
 * Checks how the system name in the product INI becomes a folder name and the path of a
 * configuration file. The table feeds systemFolderName directly, while the later tests plant the
 * INI, or leave it out, in a sandbox and let readSystemNames find it. The name it returns then
 * goes to updateDbConfigPath, which uses it uncut and with its capitals kept.
 */
#include "config/SystemNames.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace atualizar::config {
namespace {

struct FolderRow {
    const char* name;
    QString systemName;
    QString folder;
};

class SystemFolderName : public testing::TestWithParam<FolderRow> {};

TEST_P(SystemFolderName, CutsTrimsAndLowers) {
    EXPECT_EQ(systemFolderName(GetParam().systemName), GetParam().folder);
}

// The first nine characters are dropped without being compared with any prefix, so "ABCDEFGHIJKL"
// gives "jkl". At most 30 more are kept, and blanks count towards them: 26 letters and four spaces
// fill the limit, the "0123" after them is lost, and trimming leaves the letters. Only ASCII
// capitals are lowered, so "AÇÃO" becomes "aÇÃo".
INSTANTIATE_TEST_SUITE_P(
    Table, SystemFolderName,
    testing::Values(
        FolderRow{"usual", QStringLiteral("Tessavin_Commerce_Erp"), QStringLiteral("commerce_erp")},
        FolderRow{"tessavin_erp", QStringLiteral("QvtsistemTessavin_ERP"), QStringLiteral("tessavin_erp")},
        FolderRow{"empty", QString(), QString()}, FolderRow{"nine_characters", QStringLiteral("Tessavin_"), QString()},
        FolderRow{"ten_characters", QStringLiteral("Tessavin_X"), QStringLiteral("x")},
        // Characters 10..39 only: the 40th and later are cut before trimming.
        FolderRow{"longer_than_39_cut", QStringLiteral("Tessavin_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                  QStringLiteral("abcdefghijklmnopqrstuvwxyz0123")},
        FolderRow{"exactly_39", QStringLiteral("Tessavin_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"),
                  QStringLiteral("abcdefghijklmnopqrstuvwxyz0123")},
        FolderRow{"spaces_after_ninth", QStringLiteral("Tessavin_  Commerce_Erp"), QStringLiteral("commerce_erp")},
        FolderRow{"spaces_before_cut", QStringLiteral("Tessavin_ABCDEFGHIJKLMNOPQRSTUVWXYZ    0123"),
                  QStringLiteral("abcdefghijklmnopqrstuvwxyz")},
        FolderRow{"control_characters_trimmed", QStringLiteral("Tessavin_\tCommerce_Erp\r\n"),
                  QStringLiteral("commerce_erp")},
        FolderRow{"inner_spaces_kept", QStringLiteral("Tessavin_Commerce Erp"), QStringLiteral("commerce erp")},
        FolderRow{"first_nine_skipped_whatever_they_are", QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("jkl")},
        FolderRow{"non_ascii_capitals_unchanged", QStringLiteral("Tessavin_AÇÃO_ÉRP"), QStringLiteral("aÇÃo_Érp")},
        FolderRow{"only_spaces_after_ninth", QStringLiteral("Tessavin_    "), QString()}),
    [](const testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

// An absent INI is not an error: the empty name simply adds nothing between "qvtCfg" and ".Ini".
TEST(SystemNames, NoProductIniGivesEmptyNamesAndTheBareConfigFileName) {
    test::Sandbox drive;
    const SystemNames names = readSystemNames();
    EXPECT_EQ(names.name, QString());
    EXPECT_EQ(names.folderName, QString());
    EXPECT_EQ(updateDbConfigPath(names.name), QStringLiteral("c:\\qvtSistemas\\qvtCfg.Ini"));
}

TEST(SystemNames, ReadsTheProductIniAsWritten) {
    test::Sandbox drive;
    // Spelled on disk in other capitals than the program uses.
    drive.write(QStringLiteral("C:\\QVTSISTEMAS\\QVTTESSAVIN.INI"),
                QByteArray("[Sistema]\r\nNome= Tessavin_Commerce_Erp \r\n"));
    const SystemNames names = readSystemNames();
    // The blanks around the value must be gone before the nine-character cut; with the leading one
    // still there, the folder would come out as "_commerce_erp".
    EXPECT_EQ(names.name, QStringLiteral("Tessavin_Commerce_Erp"));
    EXPECT_EQ(names.folderName, QStringLiteral("commerce_erp"));
    EXPECT_EQ(updateDbConfigPath(names.name), QStringLiteral("c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini"));
}

} // namespace
} // namespace atualizar::config
