// The rollback copy step on a temporary drive C.

#include "update/Rollback.h"
#include "core/Error.h"
#include "platform/DriveC.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include <sys/resource.h>

using namespace atualizar;
using namespace atualizar::update;

namespace {

const QString kPlain = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe");
const QString kErp = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe");
const QString kFolder2 = QString::fromLatin1(kRollbackFolder2);
const QString kKeptPlain = kFolder2 + QStringLiteral("\\tessavin_atualizador.exe");
const QString kKeptErp = kFolder2 + QStringLiteral("\\tessavin_atualizador_erp.exe");

class CountingPump final : public IMessagePump {
public:
    void processMessages() override { ++calls; }
    int calls = 0;
};

class Rollback : public testing::Test {
protected:
    void guarda(bool byMajor, int major) { GuardaAtualizadorAnterior(kFolder2, byMajor, major, pump); }
    QStringList folderEntries() const {
        return QDir(platform::localPath(kFolder2))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    test::Sandbox sandbox;
    CountingPump pump;
};

TEST_F(Rollback, AMissingFolderIsCreatedUnderAnExistingParentAndTheUpdaterCopied) {
    sandbox.write(kPlain, "plain v2");
    guarda(true, 14);
    EXPECT_EQ(sandbox.read(kKeptPlain), QByteArray("plain v2"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
    EXPECT_EQ(pump.calls, 1);
}

TEST_F(Rollback, AMissingParentIsAnErrorAndChangesNothing) {
    EXPECT_THROW(guarda(true, 15), IoError);
    EXPECT_TRUE(QDir(sandbox.root()).isEmpty());
    EXPECT_EQ(pump.calls, 0);

    // A file where the folder should be is an error as well.
    sandbox.write(kFolder2, "a file");
    try {
        guarda(false, 0);
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.text().contains(kFolder2)) << e.what();
    }
    EXPECT_EQ(sandbox.read(kFolder2), QByteArray("a file"));
}

TEST_F(Rollback, WithoutAnUpdaterNothingIsCopiedAndAnOlderCopyStays) {
    sandbox.mkdir(QStringLiteral("c:\\qvtutils"));
    guarda(false, 0);
    EXPECT_TRUE(folderEntries().isEmpty()) << "the folder is created, and stays empty";

    sandbox.write(kKeptPlain, "older");
    sandbox.write(kErp, "erp only"); // the other variant does not stand in
    guarda(false, 15);
    EXPECT_EQ(sandbox.read(kKeptPlain), QByteArray("older"));
    EXPECT_EQ(pump.calls, 0);
}

struct VariantCase {
    const char* name;
    bool byMajor;
    int major;
    bool erp;
};

// Names the row in test listings.
void PrintTo(const VariantCase& row, std::ostream* os) {
    *os << row.name;
}

class RollbackVariant : public Rollback, public testing::WithParamInterface<VariantCase> {};

TEST_P(RollbackVariant, KeepsTheChosenVariantBesideTheOther) {
    sandbox.write(kPlain, "plain new");
    sandbox.write(kErp, "erp new");
    sandbox.write(kKeptPlain, "plain old");
    sandbox.write(kKeptErp, "erp old");
    guarda(GetParam().byMajor, GetParam().major);
    EXPECT_EQ(sandbox.read(kKeptErp), GetParam().erp ? QByteArray("erp new") : QByteArray("erp old"));
    EXPECT_EQ(sandbox.read(kKeptPlain), GetParam().erp ? QByteArray("plain old") : QByteArray("plain new"));
    EXPECT_EQ(folderEntries().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, RollbackVariant,
                         testing::Values(VariantCase{"major_15_by_major", true, 15, true},
                                         VariantCase{"major_99_by_major", true, 99, true},
                                         VariantCase{"major_14_by_major", true, 14, false},
                                         VariantCase{"major_0_by_major", true, 0, false},
                                         VariantCase{"major_15_always_plain", false, 15, false}),
                         [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

TEST_F(Rollback, ALaterCopyReplacesTheKeptOneWhateverItsSpelling) {
    sandbox.write(kPlain, "second");
    sandbox.write(kFolder2 + QStringLiteral("\\Tessavin_Atualizador.EXE"), "first, spelled otherwise");
    guarda(false, 0);
    EXPECT_EQ(sandbox.read(kKeptPlain), QByteArray("second"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tessavin_Atualizador.EXE")});
}

// A copy that fails part-way must leave the kept copy as it was, with no temporary file.
TEST_F(Rollback, AFailedCopyLeavesTheKeptCopyWhole) {
    const QByteArray old(10000, 'o');
    sandbox.write(kKeptPlain, old);
    sandbox.mkdir(QStringLiteral("c:\\qvtutils"));

    // Unreadable source: a file whose first read fails with an I/O error.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), sandbox.at(kPlain)));
    guarda(false, 0);
    EXPECT_EQ(sandbox.read(kKeptPlain), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
    EXPECT_EQ(pump.calls, 1) << "the window still gets its messages handled";

    // Full disk: a file size limit makes the write of the copy fail after 4 KiB.
    ASSERT_TRUE(QFile::remove(sandbox.at(kPlain)));
    sandbox.write(kPlain, QByteArray(64 * 1024, 'n'));
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    guarda(false, 0);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(sandbox.read(kKeptPlain), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
}

} // namespace
