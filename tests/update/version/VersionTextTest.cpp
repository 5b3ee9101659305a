/*
 * Checks how version texts become keys, how keys are compared and shown, and which published texts
 * are acceptable. A text is split at its dots, its fields are trimmed and padded with zeros, and
 * joined they form the key; two keys are then compared as plain text, and a key is cut by position
 * again for display. The key functions take malformed text without complaint, while
 * IsPublishableVersion is the strict check. The tables fix the results for odd input as much as
 * for usual input.
 */
#include "update/VersionText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace atualizar::update {
namespace {

struct KeyRow {
    // Becomes part of the test name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    QString text;
    QString key;
    QString display;
};

class VersionKeys : public testing::TestWithParam<KeyRow> {};

TEST_P(VersionKeys, KeyAndDisplay) {
    const KeyRow& row = GetParam();
    EXPECT_EQ(VersionKey(row.text), row.key);
    // Built from the key and not from the text, so the display shows what the key has kept.
    EXPECT_EQ(VersionKeyDisplay(row.key), row.display);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionKeys,
    testing::Values(
        KeyRow{"usual", QStringLiteral("15.2.3.4"), QStringLiteral("15020304"), QStringLiteral("15.02.03.04")},
        KeyRow{"empty_is_zero", QString(), QStringLiteral("00000000"), QStringLiteral("00.00.00.00")},
        KeyRow{"spaces_around_every_number", QStringLiteral(" 1 . 2 . 3 . 4 "), QStringLiteral("01020304"),
               QStringLiteral("01.02.03.04")},
        KeyRow{"three_digit_build_shows_whole", QStringLiteral("1.2.3.123"), QStringLiteral("010203123"),
               QStringLiteral("01.02.03.123")},
        KeyRow{"two_fields_repeat_the_rest", QStringLiteral("1.2"), QStringLiteral("01000002"),
               QStringLiteral("01.00.00.02")},
        KeyRow{"no_separator_goes_to_the_last_field", QStringLiteral("7"), QStringLiteral("00000007"),
               QStringLiteral("00.00.00.07")},
        KeyRow{"extra_fields_stay_in_the_last", QStringLiteral("1.2.3.4.5"), QStringLiteral("0102034.5"),
               QStringLiteral("01.02.03.4.5")},
        KeyRow{"leading_separator_gives_an_empty_field", QStringLiteral(".5.6.7"), QStringLiteral("00050607"),
               QStringLiteral("00.05.06.07")},
        KeyRow{"only_separators", QStringLiteral("..."), QStringLiteral("00000000"), QStringLiteral("00.00.00.00")},
        KeyRow{"tabs_are_not_trimmed", QStringLiteral("\t1.2.3.4"), QStringLiteral("\t1020304"),
               QStringLiteral("\t1.02.03.04")},
        KeyRow{"letters_are_not_checked", QStringLiteral("a.b.c.d"), QStringLiteral("0a0b0c0d"),
               QStringLiteral("0a.0b.0c.0d")},
        KeyRow{"largest_words", QStringLiteral("65535.65535.65535.65535"), QStringLiteral("65535655356553565535"),
               QStringLiteral("65.53.56.553")},
        // After each cut at most 20 characters go on.
        KeyRow{"rest_cut_to_twenty", QStringLiteral("1.23456789012345678901234567"),
               QStringLiteral("01000023456789012345678901"), QStringLiteral("01.00.00.234")},
        // The cut applies after every separator, so the digits of field 4 are what is left
        // of the 20 characters that followed the first separator.
        KeyRow{"every_rest_cut_to_twenty", QStringLiteral("1.2.3.456789012345678901234567"),
               QStringLiteral("0102034567890123456789"), QStringLiteral("01.02.03.456")}),
    [](const testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

// The three dots are there whatever the length: "12345" fills two fields and half of the third,
// and the fourth stays empty. Of ten digits the last is not shown, because the fourth field ends
// after three characters.
TEST(VersionKeyDisplay, ShortKeysKeepTheirSeparators) {
    const std::pair<QString, QString> rows[] = {{QString(), QStringLiteral("...")},
                                                {QStringLiteral("1"), QStringLiteral("1...")},
                                                {QStringLiteral("12345"), QStringLiteral("12.34.5.")},
                                                {QStringLiteral("1234567890"), QStringLiteral("12.34.56.789")}};
    for (const auto& [key, display] : rows)
        EXPECT_EQ(VersionKeyDisplay(key), display) << key.toStdString();
}

struct OrderRow {
    const char* name;
    QString installed;
    QString published;
    bool older;
};

class KeyOrder : public testing::TestWithParam<OrderRow> {};

// Both texts go through VersionKey first, so differences in blanks and zero padding are gone
// before the comparison.
TEST_P(KeyOrder, InstalledIsOlderExactlyWhenItsKeySortsFirst) {
    const OrderRow& row = GetParam();
    EXPECT_EQ(KeyIsOlder(VersionKey(row.installed), VersionKey(row.published)), row.older);
}

// Padding makes text order agree with number order as long as fields have two digits: 09000000
// sorts before 10000000. With three it does not: 01020399 sorts after 010203100, since 9 is above
// 1 at the seventh character. An empty text becomes 00000000, older than anything but zero.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyOrder,
    testing::Values(
        OrderRow{"nine_before_ten", QStringLiteral("9.0.0.0"), QStringLiteral("10.0.0.0"), true},
        OrderRow{"ten_after_nine", QStringLiteral("10.0.0.0"), QStringLiteral("9.0.0.0"), false},
        OrderRow{"equal_is_current", QStringLiteral("15.2.3.4"), QStringLiteral("15.2.3.4"), false},
        OrderRow{"equal_after_normalising", QStringLiteral(" 15.02.3.4"), QStringLiteral("15.2.03.4 "), false},
        OrderRow{"build_step", QStringLiteral("15.2.3.4"), QStringLiteral("15.2.3.5"), true},
        // Three digits compare as text: 99 sorts after 100.
        OrderRow{"three_digit_build_compares_as_text", QStringLiteral("1.2.3.99"), QStringLiteral("1.2.3.100"), false},
        OrderRow{"unreadable_installed_is_older", QString(), QStringLiteral("0.0.0.1"), true},
        OrderRow{"unreadable_installed_against_zero", QString(), QStringLiteral("0.0.0.0"), false},
        OrderRow{"empty_published_is_not_newer", QStringLiteral("1.0.0.0"), QString(), false},
        OrderRow{"prefix_sorts_first", QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.40"), true}),
    [](const testing::TestParamInfo<OrderRow>& info) { return std::string(info.param.name); });

TEST(KeyIsOlder, ComparesCodeUnitsWithoutLocaleOrCase) {
    // 'A' is 0x41 and 'a' is 0x61, so the capital sorts first; a comparison that ignores case
    // would call them equal.
    EXPECT_TRUE(KeyIsOlder(QStringLiteral("0A"), QStringLiteral("0a")));
    // 'a' (0x61) comes after 'B' (0x42), where a dictionary order would put it before.
    EXPECT_FALSE(KeyIsOlder(QStringLiteral("0a"), QStringLiteral("0B")));
    // 'é' is 0xE9 and so comes after 'z' (0x7A), where a locale would sort it next to 'e'.
    EXPECT_TRUE(KeyIsOlder(QStringLiteral("0z"), QStringLiteral("0é")));
    // A surrogate pair (U+1F600 as D83D DE00) sorts before U+FFFD by code unit, though
    // after it by code point.
    EXPECT_TRUE(KeyIsOlder(QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("\uFFFD")));
    EXPECT_FALSE(KeyIsOlder(QStringLiteral("\uFFFD"), QString::fromUtf8("\xF0\x9F\x98\x80")));
}

// The argument is a key, not a version text; it is shown with dots and padded fields. The sentence
// is compared whole, spaces inside the brackets included.
TEST(AlreadyCurrentQuestion, ShowsTheInstalledKey) {
    EXPECT_EQ(AlreadyCurrentQuestion(QStringLiteral("15020304")),
              QStringLiteral("Deseja baixar a atualização ? Você já está com a última versão( 15.02.03.04 )"));
}

struct PublishedCase {
    const char* name;
    QString text;
    // Whether the text may be taken as a version; VersionKey alone would make a key of the
    // unusable ones as well.
    bool usable;
};

// One to four parts of 1 to 20 digits, with spaces allowed around them. An entirely empty text
// passes, but an empty part or a text of spaces does not. Just the digits 0 to 9 count: U+0661, a
// digit to Unicode, is refused.
const PublishedCase kPublishedCases[] = {
    {"FourParts", QStringLiteral("15.2.3.5"), true},
    {"Empty", QString(), true}, // no version in the file: the question is asked
    {"OnePart", QStringLiteral("15"), true},
    {"SpacesAroundEachPart", QStringLiteral(" 1 . 2 . 3 . 4 "), true},
    {"TwentyDigits", QStringLiteral("1.2.3.") + QString(20, QLatin1Char('9')), true},
    {"TwentyOneDigits", QStringLiteral("1.2.3.") + QString(21, QLatin1Char('9')), false},
    {"FiveParts", QStringLiteral("1.2.3.4.5"), false},
    {"EmptyPart", QStringLiteral("1..3.4"), false},
    {"TrailingDot", QStringLiteral("1.2.3."), false},
    {"OnlySpaces", QStringLiteral("   "), false},
    {"Letters", QStringLiteral("15.2.3.5b"), false},
    {"Tab", QStringLiteral("15.2.3.\t5"), false},
    {"ArabicIndicDigits", QString::fromUtf8("\xd9\xa1.2.3.4"), false},
    {"Html", QStringLiteral("<html>"), false},
    {"Huge", QString(65536, QLatin1Char('9')), false},
};

// googletest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const PublishedCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishedVersion : public testing::TestWithParam<PublishedCase> {};

TEST_P(PublishedVersion, OnlyDigitsAndDotsInAtMostFourShortParts) {
    EXPECT_EQ(IsPublishableVersion(GetParam().text), GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(Texts, PublishedVersion, testing::ValuesIn(kPublishedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Trimming comes first, so "  5 " is padded as "5" and gives "05". The width is a minimum: a
// longer text is not cut, and 0 or a negative width adds nothing. A tab is an ordinary character,
// so "\t5" already has width 2, and a space inside the text stays.
TEST(ZeroPadField, TrimsSpacesThenPads) {
    const std::tuple<QString, qint32, QString> rows[] = {{QString(), 2, QStringLiteral("00")},
                                                         {QStringLiteral("7"), 2, QStringLiteral("07")},
                                                         {QStringLiteral("123"), 2, QStringLiteral("123")},
                                                         {QStringLiteral("  5 "), 2, QStringLiteral("05")},
                                                         {QStringLiteral("    "), 2, QStringLiteral("00")},
                                                         {QStringLiteral("\t5"), 2, QStringLiteral("\t5")},
                                                         {QStringLiteral(" 5"), 0, QStringLiteral("5")},
                                                         {QStringLiteral("5"), -3, QStringLiteral("5")},
                                                         {QStringLiteral("5"), 4, QStringLiteral("0005")},
                                                         {QStringLiteral(" 1 2 "), 2, QStringLiteral("1 2")}};
    for (const auto& [text, width, padded] : rows)
        EXPECT_EQ(ZeroPadField(text, width), padded) << '"' << text.toStdString() << "\" " << width;
}

// Trimming stops at the first other character: in " \t a \t " one space goes from either end and
// the tabs protect the rest. A text made of nothing but the character becomes empty, and padding
// to less than the present length changes nothing.
TEST(TrimAndPad, RunsOfOneCharacterOnly) {
    EXPECT_EQ(TrimLeftChar(QStringLiteral("xxaxx"), QLatin1Char('x')), QStringLiteral("axx"));
    EXPECT_EQ(TrimRightChar(QStringLiteral("xxaxx"), QLatin1Char('x')), QStringLiteral("xxa"));
    EXPECT_EQ(TrimLeftChar(QStringLiteral("xxx"), QLatin1Char('x')), QString());
    EXPECT_EQ(TrimRightChar(QString(), QLatin1Char('x')), QString());
    EXPECT_EQ(TrimSpaces(QStringLiteral(" \t a \t ")), QStringLiteral("\t a \t"));
    EXPECT_EQ(PadLeftChar(QStringLiteral("ab"), QLatin1Char('*'), 5), QStringLiteral("***ab"));
    EXPECT_EQ(PadLeftChar(QStringLiteral("abc"), QLatin1Char('*'), 2), QStringLiteral("abc"));
}

// The base is fixed at ten: "08" is 8 and not a bad octal number, and "0x1F" is no number and
// gives 0 instead of 31. An empty or unreadable first field also gives 0, so 0 does not tell a
// real major version 0 from a failure.
TEST(MajorVersion, FirstFieldAsADecimalNumberElseZero) {
    const std::pair<QString, int> rows[] = {
        {QStringLiteral("15.2.3.4"), 15},      {QStringLiteral("14.9.0.0"), 14}, {QString(), 0},
        {QStringLiteral("x.1.1.1"), 0},        {QStringLiteral("08.1.1.1"), 8},  {QStringLiteral("0x1F.0.0.0"), 0},
        {QStringLiteral("65535.0.0.1"), 65535}};
    for (const auto& [text, major] : rows)
        EXPECT_EQ(MajorVersion(SplitVersion(text)), major) << text.toStdString();
}

} // namespace
} // namespace atualizar::update
