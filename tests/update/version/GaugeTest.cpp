/*
 * Checks a progress gauge: a position kept between a minimum and a maximum, the percentage derived
 * from them, a busy state, a held floor under the position and a callback on change. The tests
 * build their own gauges, so no state passes from one to another. Inside a test the order of the
 * calls matters, because a setter works on what the earlier ones left.
 */
#include "update/Gauge.h"

#include "core/Error.h"

#include <gtest/gtest.h>

#include <climits>

namespace atualizar::update {
namespace {

TEST(Gauge, StartsAtZeroOfHundred) {
    const Gauge g;
    EXPECT_EQ(g.minimum(), 0);
    EXPECT_EQ(g.maximum(), 100);
    EXPECT_EQ(g.position(), 0);
    EXPECT_EQ(g.percent(), 0);
}

TEST(Gauge, PositionIsCutToTheBounds) {
    Gauge g;
    const std::pair<int, int> rows[] = {{50, 50}, {150, 100}, {-5, 0}, {INT_MIN, 0}, {INT_MAX, 100}, {100, 100}};
    for (const auto& [set, kept] : rows) {
        g.setPosition(set);
        EXPECT_EQ(g.position(), kept) << set;
    }
}

TEST(Gauge, LowerMaximumPullsThePositionDown) {
    Gauge g;
    g.setPosition(80);
    g.setMaximum(50);
    EXPECT_EQ(g.position(), 50);
    g.setMaximum(1000);
    EXPECT_EQ(g.position(), 50); // a higher maximum leaves it
    g.setMaximum(0);
    EXPECT_EQ(g.position(), 0);
    EXPECT_EQ(g.percent(), 0); // maximum equal to minimum
}

// The percentage is position * 100 / maximum, cut and not rounded: 199 of 200 is 99.5 and gives
// 99, so 100 appears just at the end. The INT_MAX rows need a product wider than 32 bits; in an
// int it would overflow.
TEST(Gauge, PercentIsTruncated) {
    struct Row {
        int maximum;
        int position;
        int percent;
    };
    const Row rows[] = {{3, 1, 33},
                        {3, 2, 66},
                        {200, 199, 99},
                        {200, 200, 100},
                        {1, 0, 0},
                        {1, 1, 100},
                        {INT_MAX, INT_MAX - 1, 99},
                        {INT_MAX, INT_MAX / 2, 49},
                        {1000000, 9999, 0},
                        {INT_MAX, INT_MAX, 100}};
    for (const Row& r : rows) {
        Gauge g;
        g.setMaximum(r.maximum);
        g.setPosition(r.position);
        EXPECT_EQ(g.percent(), r.percent) << r.maximum << " " << r.position;
    }
}

TEST(Gauge, MaximumBelowMinimumIsRefusedAndChangesNothing) {
    Gauge g;
    g.setMaximum(40);
    g.setPosition(30);
    g.setBusy(true);
    int changes = 0;
    // Installed after the set-up calls, so the count covers the refused call alone.
    g.setOnChanged([&] { ++changes; });
    EXPECT_THROW(g.setMaximum(-1), Error);
    EXPECT_EQ(g.maximum(), 40);
    EXPECT_EQ(g.position(), 30);
    EXPECT_TRUE(g.busy());
    EXPECT_EQ(changes, 0);
}

TEST(Gauge, NewMaximumEndsTheBusyStateAndEveryChangeIsReported) {
    Gauge g;
    int changes = 0;
    g.setOnChanged([&] { ++changes; });
    g.setBusy(true);
    EXPECT_TRUE(g.busy());
    g.setMaximum(10);
    EXPECT_FALSE(g.busy());
    g.setPosition(5);
    // One report for each of setBusy, setMaximum and setPosition; setMaximum also ends the busy
    // state, yet reports once.
    EXPECT_EQ(changes, 3);
}

// A resumed transfer holds the gauge where the file is while the reconnection's events set 0
// and 100; a release lets it go down again.
TEST(Gauge, AHeldPositionRaisesLowerOnesUntilReleased) {
    Gauge g;
    g.setMaximum(1000);
    g.setPosition(200);
    g.setHeld(500);
    EXPECT_EQ(g.position(), 500);
    g.setPosition(0);
    EXPECT_EQ(g.position(), 500);
    g.setPosition(100);
    EXPECT_EQ(g.position(), 500);
    g.setPosition(700);
    EXPECT_EQ(g.position(), 700);
    // The maximum wins over the held 500, otherwise the position would leave its bounds.
    g.setMaximum(400);
    EXPECT_EQ(g.position(), 400) << "still within the maximum";
    g.setHeld(std::nullopt);
    g.setPosition(0);
    EXPECT_EQ(g.position(), 0);
}

} // namespace
} // namespace atualizar::update
