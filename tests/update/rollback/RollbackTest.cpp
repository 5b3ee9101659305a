// The rollback copy step on a temporary drive C.

#include "update/Rollback.h"
#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "support/FileLinks.h"
#include "support/Sandbox.h"
#include "support/UnwritableFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace atualizar;
using namespace atualizar::update;

namespace {

const QString kPlain = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe");
const QString kErp = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe");
const QString kFolder2 = QString::fromLatin1(kRollbackFolder2);
const QString kKeptPlain = kFolder2 + QStringLiteral("\\tessavin_atualizador.exe");
const QString kKeptErp = kFolder2 + QStringLiteral("\\tessavin_atualizador_erp.exe");

// An updater as the runs keep it: a program that can be started (a script here; on Windows,
// which starts no script, a real PE image with the note after it).
QByteArray updater(const char* note) {
#ifdef Q_OS_WIN
    QFile image(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe"));
    return (image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray()) + "\n# " + note + "\n";
#else
    return QByteArray("#!/bin/sh\n# ") + note + "\n";
#endif
}

class CountingPump final : public IMessagePump {
public:
    void processMessages() override { ++calls; }
    int calls = 0;
};

class Rollback : public testing::Test {
protected:
    // The copy step, and the freeing of what it replaced.
    std::optional<QString> guarda(bool byMajor, int major) {
        std::optional<QString> failure = GuardaAtualizadorAnterior(kFolder2, byMajor, major, pump);
        waitForKeptCopyCleanup();
        return failure;
    }
    QStringList folderEntries() const {
        return QDir(platform::localPath(kFolder2))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    test::Sandbox sandbox;
    CountingPump pump;
};

TEST_F(Rollback, AMissingFolderIsCreatedUnderAnExistingParentAndTheUpdaterCopied) {
    sandbox.write(kPlain, updater("plain v2"));
    EXPECT_EQ(guarda(true, 14), std::nullopt);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("plain v2"));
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
    sandbox.write(kErp, updater("erp only")); // the other variant does not stand in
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
    sandbox.write(kPlain, updater("plain new"));
    sandbox.write(kErp, updater("erp new"));
    sandbox.write(kKeptPlain, updater("plain old"));
    sandbox.write(kKeptErp, updater("erp old"));
    guarda(GetParam().byMajor, GetParam().major);
    EXPECT_EQ(sandbox.read(kKeptErp), GetParam().erp ? updater("erp new") : updater("erp old"));
    EXPECT_EQ(sandbox.read(kKeptPlain), GetParam().erp ? updater("plain old") : updater("plain new"));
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
    sandbox.write(kPlain, updater("second"));
    sandbox.write(kFolder2 + QStringLiteral("\\Tessavin_Atualizador.EXE"), updater("first, spelled otherwise"));
    guarda(false, 0);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("second"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Tessavin_Atualizador.EXE")});
}

// A run stopped before it removed the spare name of the kept copy it replaced: the next copy
// removes what was left.
TEST_F(Rollback, ASpareNameLeftBehindIsRemovedByTheNextCopy) {
    sandbox.write(kPlain, updater("current"));
    sandbox.write(kKeptPlain + QStringLiteral(".anterior-abc123"), updater("replaced long ago"));
    EXPECT_EQ(guarda(false, 0), std::nullopt);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("current"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
}

// The updater's signature (".minisig") travels with the copy it signs.
enum class Source { NewUpdater, Unreadable, NotAProgram };

struct SignatureCase {
    const char* name;
    const char* beside;     // the updater's signature in c:\qvtutils, or nullptr
    const char* keptBefore; // the signature kept in the folder before, or nullptr
    Source source;          // the updater in c:\qvtutils
    const char* keptAfter;  // the signature kept afterwards, or nullptr for none
};

void PrintTo(const SignatureCase& row, std::ostream* os) {
    *os << row.name;
}

class RollbackSignature : public Rollback, public testing::WithParamInterface<SignatureCase> {};

TEST_P(RollbackSignature, TravelsWithTheCopyItSigns) {
    const SignatureCase& c = GetParam();
    const QString suffix = QStringLiteral(".minisig");
    sandbox.write(kKeptPlain, updater("plain old"));
    if (c.source == Source::Unreadable) {
        sandbox.mkdir(QStringLiteral("c:\\qvtutils"));
        test::unreadableFileAt(sandbox.at(kPlain));
    } else {
        sandbox.write(kPlain, c.source == Source::NewUpdater ? updater("plain new") : QByteArray("<html>"));
    }
    if (c.beside)
        sandbox.write(kPlain + suffix, c.beside);
    if (c.keptBefore)
        sandbox.write(kKeptPlain + suffix, c.keptBefore);
    guarda(false, 0);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater(c.source == Source::NewUpdater ? "plain new" : "plain old"));
    EXPECT_EQ(sandbox.exists(kKeptPlain + suffix), c.keptAfter != nullptr);
    if (c.keptAfter) {
        EXPECT_EQ(sandbox.read(kKeptPlain + suffix), QByteArray(c.keptAfter));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RollbackSignature,
    testing::Values(
        SignatureCase{"signed_updater", "sig new", nullptr, Source::NewUpdater, "sig new"},
        SignatureCase{"replaces_the_older_signature", "sig new", "sig old", Source::NewUpdater, "sig new"},
        SignatureCase{"unsigned_updater_leaves_none", nullptr, "sig old", Source::NewUpdater, nullptr},
        SignatureCase{"failed_copy_keeps_the_older_pair", "sig new", "sig old", Source::Unreadable, "sig old"},
        SignatureCase{"no_program_keeps_the_older_pair", "sig new", "sig old", Source::NotAProgram, "sig old"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// A copy that fails part-way must leave the kept copy as it was, with no temporary file.
TEST_F(Rollback, AFailedCopyLeavesTheKeptCopyWhole) {
    const QByteArray old(10000, 'o');
    sandbox.write(kKeptPlain, old);
    sandbox.mkdir(QStringLiteral("c:\\qvtutils"));

    // Unreadable source: a file whose first read fails with an I/O error.
    test::unreadableFileAt(sandbox.at(kPlain));
    EXPECT_NE(guarda(false, 0), std::nullopt) << "the run is told";
    EXPECT_EQ(sandbox.read(kKeptPlain), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
    EXPECT_EQ(pump.calls, 1) << "the window still gets its messages handled";

    // Full disk: a file size limit makes the write of a copy fail after 4 KiB. The copy is
    // first a second name of the updater (nothing written); the bytes are copied when the
    // run ends without replacing the updater, and that copy fails. (A file size limit is
    // POSIX's.)
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::remove(sandbox.at(kPlain)));
    const QByteArray large = updater("large") + QByteArray(64 * 1024, '#');
    sandbox.write(kPlain, large);
    EXPECT_EQ(guarda(false, 0), std::nullopt);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    separateKeptCopy(kFolder2, false, 0);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(sandbox.read(kKeptPlain), large);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
#endif
}

// The kept copy stays the old updater whatever then happens to the updater in place: replaced
// by a rename (a run that downloaded), or overwritten where it lies after a run that ended
// without replacing it (the copy was separated from it at the run's end).
struct AfterTheRunCase {
    const char* name;
    bool replacedByRename;
};

void PrintTo(const AfterTheRunCase& row, std::ostream* os) {
    *os << row.name;
}

class RollbackAfterTheRun : public Rollback, public testing::WithParamInterface<AfterTheRunCase> {};

TEST_P(RollbackAfterTheRun, TheKeptCopyStaysTheOldUpdater) {
    sandbox.write(kPlain, updater("old"));
    ASSERT_EQ(guarda(false, 0), std::nullopt);
    if (GetParam().replacedByRename) {
        // As a run puts the downloaded updater in place (Windows' rename replaces nothing).
        sandbox.write(QStringLiteral("c:\\qvtutils\\novo"), updater("downloaded"));
        QString error;
        ASSERT_TRUE(platform::replaceFile(sandbox.at(QStringLiteral("c:\\qvtutils\\novo")), sandbox.at(kPlain), &error))
            << error.toStdString();
    }
    separateKeptCopy(kFolder2, false, 0);
    // A file of its own: one name, the previous updater's bytes.
    EXPECT_EQ(std::filesystem::hard_link_count(QFile::encodeName(platform::localPath(kKeptPlain)).constData()), 1u);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("old"));
    sandbox.write(kPlain, updater("overwritten in place"));
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("old"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
#ifndef Q_OS_WIN // permission bits
    EXPECT_EQ(QFile::permissions(platform::localPath(kKeptPlain)) & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
#endif
}

const AfterTheRunCase kAfterTheRun[] = {
    {"updater_replaced_by_rename", true},
    {"run_ended_without_replacing", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, RollbackAfterTheRun, testing::ValuesIn(kAfterTheRun),
                         [](const testing::TestParamInfo<AfterTheRunCase>& info) {
                             return std::string(info.param.name);
                         });

// A folder that takes no new file: the run is told why, and the kept copy stays.
TEST_F(Rollback, AFolderThatTakesNoFileIsReportedAndTheKeptCopyStays) {
    sandbox.write(kPlain, updater("current"));
    sandbox.write(kKeptPlain, updater("kept earlier"));
    {
        test::UnwritableFolder locked(sandbox.at(kFolder2));
        const std::optional<QString> failure = guarda(false, 0);
        ASSERT_NE(failure, std::nullopt);
        EXPECT_FALSE(failure->isEmpty());
    }
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("kept earlier"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
}

struct NotStartableCase {
    const char* name;
    QByteArray current;
};

void PrintTo(const NotStartableCase& row, std::ostream* os) {
    *os << row.name;
}

class RollbackOfANonProgram : public Rollback, public testing::WithParamInterface<NotStartableCase> {};

// An updater that cannot be started is never put over the kept one (nor reported: the kept
// copy is the better way back).
TEST_P(RollbackOfANonProgram, LeavesTheKeptCopyAsItWas) {
    sandbox.write(kPlain, GetParam().current);
    sandbox.write(kKeptPlain, updater("kept"));
    EXPECT_EQ(guarda(false, 0), std::nullopt);
    EXPECT_EQ(sandbox.read(kKeptPlain), updater("kept"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("tessavin_atualizador.exe")});
    EXPECT_EQ(sandbox.read(kPlain), GetParam().current);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RollbackOfANonProgram,
    testing::Values(NotStartableCase{"empty", QByteArray()},
                    NotStartableCase{"html_page", "<html><body>503 Service Unavailable</body></html>"},
                    NotStartableCase{"missing_interpreter", "#!/nao/existe/interpretador\n"},
                    NotStartableCase{"windows_image_cut_short", "MZ" + QByteArray(100, '\0')}),
    [](const testing::TestParamInfo<NotStartableCase>& info) { return std::string(info.param.name); });

// The kept copy has the updater's permissions, never write for group or others (permission
// bits are POSIX's: on Windows the folder's rights apply).
#ifndef Q_OS_WIN
TEST_F(Rollback, TheKeptCopyIsNeverWritableByOthers) {
    sandbox.write(kPlain, updater("open to all"));
    ASSERT_TRUE(QFile::setPermissions(sandbox.at(kPlain), QFileDevice::Permissions(0x7777)));
    guarda(false, 0);
    EXPECT_EQ(QFile::permissions(platform::localPath(kKeptPlain)), QFileDevice::Permissions(0x7755)); // rwxr-xr-x
}
#endif

} // namespace
