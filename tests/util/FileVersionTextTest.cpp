/*
 * Checks the version text of an executable through two entry points: FileVersionTextOfLocalFile on
 * a path of this machine, and FileVersionText on a "c:\..." path. The parameterised tests read
 * prepared fixtures in place, whole ones first and then damaged ones. The two plain tests set up a
 * Sandbox as drive C before they ask for a version. A file that is missing, damaged or without a
 * version is expected to give an empty text, not an error.
 */
#include "util/qvt_Funcs.h"

#include "support/Sandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace atualizar::util {
namespace {

// The name may hold a subfolder, as in "corrupt/v64_15_2_3_4/not_pe.exe", since it is simply
// appended after the slash.
QString fixture(const QString& name) {
    return test::fixturesDir() + QLatin1Char('/') + name;
}

struct Row {
    const char* file;
    const char* expected;
};

class FileVersionOfFixture : public testing::TestWithParam<Row> {};

TEST_P(FileVersionOfFixture, ReadsTheFileVersion) {
    const Row row = GetParam();
    const QString path = fixture(QString::fromLatin1(row.file));
    // Some rows expect an empty text, which a missing fixture could give as well; this check keeps
    // such a row from passing for the wrong reason.
    ASSERT_TRUE(QFile::exists(path)) << row.file;
    EXPECT_EQ(FileVersionTextOfLocalFile(path), QString::fromLatin1(row.expected));
}

INSTANTIATE_TEST_SUITE_P(Good, FileVersionOfFixture,
                         testing::Values(Row{"v64_15_2_3_4.exe", "15.2.3.4"}, Row{"v32_14_9_0_0.exe", "14.9.0.0"},
                                         Row{"v64_1_2_3_123.exe", "1.2.3.123"},
                                         Row{"v32_65535_0_0_1.exe", "65535.0.0.1"},
                                         // The product version (9.8.7.6) is not the file version.
                                         Row{"v64_product_differs.exe", "2.0.0.7"}, Row{"no_version.exe", ""},
                                         Row{"no_version32.exe", ""}, Row{"no_resources.exe", ""}),
                         [](const testing::TestParamInfo<Row>& info) {
                             // GoogleTest names allow only letters, digits and underscores, so the
                             // name is cut at the first dot: "v64_15_2_3_4.exe" becomes
                             // "v64_15_2_3_4". Two rows with the same stem would clash.
                             const std::string file = info.param.file;
                             return file.substr(0, file.find('.'));
                         });

// Each damaged copy of a good PE of either bitness gives the empty text.
class FileVersionOfDamaged : public testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(FileVersionOfDamaged, GivesTheEmptyText) {
    const auto [source, kind] = GetParam();
    const QString path = fixture(QStringLiteral("corrupt/%1/%2.exe").arg(QLatin1String(source), QLatin1String(kind)));
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    // QString compares a null and an empty string as equal, so either one passes here.
    EXPECT_EQ(FileVersionTextOfLocalFile(path), QString());
}

// Two sources times thirteen kinds of damage make 26 cases, and each needs its own file, such as
// corrupt/v32_14_9_0_0/bad_key.exe. A new kind needs a fixture under both sources.
INSTANTIATE_TEST_SUITE_P(Corrupt, FileVersionOfDamaged,
                         testing::Combine(testing::Values("v64_15_2_3_4", "v32_14_9_0_0"),
                                          testing::Values("truncated_headers", "truncated_resource", "bad_signature",
                                                          "bad_key", "no_fixed_info", "rsrc_outside", "rsrc_loop",
                                                          "rsrc_self_loop", "data_outside", "data_size_huge",
                                                          "version_length_huge", "section_count_huge", "not_pe")),
                         [](const testing::TestParamInfo<std::tuple<const char*, const char*>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

TEST(FileVersionText, FindsTheInstalledErpThroughDriveCInAnyCase) {
    test::Sandbox drive;
    drive.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP"));
    // QFile::copy creates no folders, so the mkdir above has to come first.
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("v64_15_2_3_4.exe")),
                            drive.at(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"))));
    EXPECT_EQ(FileVersionText(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe")),
              QStringLiteral("15.2.3.4"));
    // Both the folders and the file name differ in case from what was created, so the lookup has
    // to ignore case at every level, even where the file system does not.
    EXPECT_EQ(FileVersionText(QStringLiteral("C:\\QVTSISTEMAS\\qvtTessavin_Commerce_erp\\tessavin.EXE")),
              QStringLiteral("15.2.3.4"));
}

TEST(FileVersionText, MissingOrUnreadableGivesTheEmptyText) {
    test::Sandbox drive;
    drive.mkdir(QStringLiteral("c:\\qvtSistemas\\Tessavin.exe")); // a folder where the file should be
    EXPECT_EQ(FileVersionText(QStringLiteral("c:\\qvtSistemas\\nada.exe")), QString());
    EXPECT_EQ(FileVersionText(QStringLiteral("c:\\qvtSistemas\\Tessavin.exe")), QString());
    EXPECT_EQ(FileVersionText(QString()), QString());
}

} // namespace
} // namespace atualizar::util
