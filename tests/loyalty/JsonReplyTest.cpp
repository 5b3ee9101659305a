/*
 * Checks how numberText() turns a JSON number into the text shown to the user. Each row is parsed
 * to a double and handed over together with its original spelling, because the double alone cannot
 * hold every digit of a long integer. A row expects either a text or an Error.
 */
#include "loyalty/JsonReply.h"

#include "core/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace atualizar::loyalty {
namespace {

// The balance as a number written by the service, shown with a comma as decimal separator.
struct NumberRow {
    const char* name;
    const char* written;
    const char* expected; // nullptr: refused
};

// Rows without a point and longer than eleven characters expect every digit back, or a refusal:
// 9223372036854775807 is the largest signed 64-bit integer, and one more is refused. The others
// expect at most 15 significant digits. 999999999999999.9 rounds at that precision to
// 1000000000000000, which has 16 integer digits and so becomes 1E15.
const NumberRow kNumbers[] = {
    {"integer", "130", "130"},
    {"zero", "0", "0"},
    {"negative zero", "-0.0", "0"},
    {"fraction takes the separator", "130.5", "130,5"},
    {"negative fraction", "-2.50", "-2,5"},
    {"exponent without point, short", "1e2", "100"},
    {"eleven characters stay a double", "12345678901", "12345678901"},
    {"long integer in full", "12345678901234", "12345678901234"},
    {"negative long integer in full", "-1234567890123", "-1234567890123"},
    {"beyond 15 digits in full", "9223372036854775807", "9223372036854775807"},
    {"beyond 64 bits refused", "9223372036854775808", nullptr},
    {"long integer with exponent refused", "12345678901e3", nullptr},
    {"rounded to 15 significant digits", "0.1234567890123456789", "0,123456789012346"},
    {"binary fraction not exposed", "0.1", "0,1"},
    {"15 integer digits stay fixed", "123456789012345.5", "123456789012346"},
    {"16 integer digits go scientific", "1234567890123456.5", "1,23456789012346E15"},
    {"rounding up to 16 digits goes scientific", "999999999999999.9", "1E15"},
    {"large exponent", "1.5e20", "1,5E20"},
    {"smallest fixed value", "0.00001", "0,00001"},
    {"below 0.00001 goes scientific", "0.0000015", "1,5E-6"},
    {"negative scientific", "-1e-7", "-1E-7"},
};

class NumberText : public ::testing::TestWithParam<NumberRow> {};

TEST_P(NumberText, GeneralFormatOrFullInteger) {
    const NumberRow& row = GetParam();
    // For 9223372036854775807 this gives 9223372036854775808, so the expected last digit can only
    // come from row.written.
    const double value = nlohmann::json::parse(row.written).get<double>();
    if (row.expected) {
        EXPECT_EQ(numberText(row.written, value, QStringLiteral(",")), QString::fromUtf8(row.expected));
    } else {
        EXPECT_THROW(numberText(row.written, value, QStringLiteral(",")), Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NumberText, ::testing::ValuesIn(kNumbers), [](const auto& info) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores here: "negative zero" becomes
    // "negative_zero". Row names must still differ after the replacement.
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

} // namespace
} // namespace atualizar::loyalty
