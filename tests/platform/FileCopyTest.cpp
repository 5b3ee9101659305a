// New files for downloads and copies: created here and now, never through a planted link,
// with the permissions of the file they replace and never writable by others.

#include "platform/FileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include <sys/stat.h>

namespace atualizar::platform {
namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// Runs `body` with the umask set to `mask`, then puts the previous one back.
template <typename Body> void withUmask(mode_t mask, Body body) {
    const mode_t previous = ::umask(mask);
    body();
    ::umask(previous);
}

TEST(NewFile, IsNewEmptyAndUniqueBesideThePrefix) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("Tessavin_Atualizador.exe.baixando-"));
    std::set<QString> names;
    for (int i = 0; i < 50; ++i) {
        QFile file;
        QString error;
        const QString path = createNewFile(prefix, file, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(path.startsWith(prefix)) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_EQ(file.write("x", 1), 1);
        EXPECT_EQ(QFileInfo(path).size(), 1) << "unbuffered";
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST(NewFile, ANonexistentFolderGivesTheReason) {
    QTemporaryDir dir;
    QFile file;
    QString error;
    EXPECT_TRUE(createNewFile(dir.filePath(QStringLiteral("nao/existe/x-")), file, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(file.isOpen());
}

struct PermissionCase {
    const char* name;
    mode_t umask;
    int model; // the file replaced; -1: none
    unsigned expected;
};

const PermissionCase kPermissionCases[] = {
    {"Umask000Model755", 0000, 0755, 0755}, {"Umask022Model755", 0022, 0755, 0755},
    {"Umask000Model766", 0000, 0766, 0744}, {"Umask000Model777", 0000, 0777, 0755},
    {"Umask022Model644", 0022, 0644, 0644}, {"Umask000Model4755", 0000, 04755, 0755},
    {"Umask077Model755", 0077, 0755, 0755}, {"Umask000NoModel", 0000, -1, 0755},
    {"Umask022NoModel", 0022, -1, 0755},    {"Umask077NoModel", 0077, -1, 0700},
};

void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.name;
}

class NewFilePermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(NewFilePermissions, ThoseOfTheReplacedFileAtMostRwxRxRx) {
    const PermissionCase& c = GetParam();
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("Tessavin_Atualizador.exe"));
    if (c.model >= 0) {
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(model).constData(), static_cast<mode_t>(c.model)), 0);
    }
    withUmask(c.umask, [&] {
        QFile file;
        QString error;
        const QString path = createNewFile(model + QStringLiteral(".baixando-"), file, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        ASSERT_TRUE(takePermissions(file.handle(), model, &error)) << error.toStdString();
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << modeOf(path);
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, NewFilePermissions, testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::platform
