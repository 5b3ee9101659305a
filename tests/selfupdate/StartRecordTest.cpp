#include "selfupdate/StartRecord.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <optional>

namespace atualizar::selfupdate {
namespace {

StartRecord pending(int failedStarts) {
    return StartRecord{.from = QStringLiteral("1.0.0.0"),
                       .to = QStringLiteral("1.1.0.0"),
                       .failedStarts = failedStarts,
                       .previousInstaller = QStringLiteral("c:\\anterior\\setup-1.0.exe"),
                       .previousSha256 = QString(64, QLatin1Char('b'))};
}

struct StartRow {
    const char* name;
    std::optional<StartRecord> record;
    const char* own; // the version that starts
    AtStart atStart;
    bool previousDue; // what atualizar-cli decides for the installed version `own`
};

class Starts : public testing::TestWithParam<StartRow> {};

// Both functions get the same record and version, so a row also pins that they agree: previousDue
// is true in just the rows that expect Reinstall.
TEST_P(Starts, CountUntilTheWindowThenPutThePreviousBack) {
    const StartRow& row = GetParam();
    EXPECT_EQ(decideAtStart(row.record, QString::fromUtf8(row.own)), row.atStart);
    EXPECT_EQ(previousIsDue(row.record, QString::fromUtf8(row.own)), row.previousDue);
}

// Differs from pending(0) by the flag alone, so the Nothing expected for it, against Count for
// pending(0), comes from `started`.
StartRecord started() {
    StartRecord r = pending(0);
    r.started = true;
    return r;
}

StartRecord withoutPrevious(int failedStarts) {
    StartRecord r = pending(failedStarts);
    r.previousInstaller.clear();
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Starts,
    testing::Values(StartRow{"no_record", std::nullopt, "1.1", AtStart::Nothing, false},
                    StartRow{"first_start_of_the_new_version", pending(0), "1.1", AtStart::Count, false},
                    StartRow{"one_start_failed", pending(1), "1.1", AtStart::Count, false},
                    StartRow{"two_starts_failed", pending(2), "1.1.0.0", AtStart::Reinstall, true},
                    StartRow{"more_starts_failed", pending(5), "1.1", AtStart::Reinstall, true},
                    StartRow{"the_window_was_shown", started(), "1.1", AtStart::Nothing, false},
                    StartRow{"the_previous_version_runs", pending(2), "1.0", AtStart::Nothing, false},
                    StartRow{"no_installer_to_go_back_to", withoutPrevious(2), "1.1", AtStart::Count, false}),
    test::RowName());

// Compares the two texts, not the fields: a `refused` written by format() but lost by parse()
// would be missing from the second one.
TEST(StartRecord, ReadsWhatItWrites) {
    StartRecord record = pending(1);
    record.refused = QStringLiteral("1.2.0.0");
    const std::optional<StartRecord> read = StartRecord::parse(record.format());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format().toStdString(), record.format().toStdString());
}

TEST(StartRecord, RefusesWhatIsNoRecord) {
    EXPECT_EQ(StartRecord::parse(""), std::nullopt);
    EXPECT_EQ(StartRecord::parse("[outra]\r\nde=1.0\r\n"), std::nullopt);
    EXPECT_EQ(StartRecord::parse("[autoatualizacao]\r\nde=1.0\r\npara=x\r\ninicios_falhos=0\r\n"), std::nullopt);
    EXPECT_EQ(StartRecord::parse("[autoatualizacao]\r\nde=1.0\r\npara=1.1\r\ninicios_falhos=-1\r\n"), std::nullopt);
}

struct InstallRow {
    const char* name;
    std::optional<StartRecord> record;
    const char* release;
    bool may;
};

class MayInstall : public testing::TestWithParam<InstallRow> {};

TEST_P(MayInstall, OnlyANewerVersionNotGivenUp) {
    const InstallRow& row = GetParam();
    EXPECT_EQ(mayInstall(row.record, QStringLiteral("1.0.0.0"), QString::fromUtf8(row.release)), row.may);
}

StartRecord gaveUp() {
    StartRecord r = pending(2);
    r.refused = QStringLiteral("1.1.0.0");
    return r;
}

INSTANTIATE_TEST_SUITE_P(Rows, MayInstall,
                         testing::Values(InstallRow{"newer", std::nullopt, "1.1", true},
                                         InstallRow{"same", std::nullopt, "1.0", false},
                                         InstallRow{"older", std::nullopt, "0.9", false},
                                         InstallRow{"given_up_after_failed_starts", gaveUp(), "1.1", false},
                                         InstallRow{"a_later_one_after_the_given_up", gaveUp(), "1.1.0.1", true},
                                         InstallRow{"not_a_version", std::nullopt, "1.1-beta", false}),
                         test::RowName());

} // namespace
} // namespace atualizar::selfupdate
