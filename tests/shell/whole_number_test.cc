// Whole numbers typed into the dialogs: one reading for every field, and
// each field's own limits on top of it.
#include <gtest/gtest.h>

#include <climits>

#include "features/filter.h"
#include "shell/wholeNumber.h"
#include "sonarfile/entries.h"

namespace {

const char *shown(const char *text) { return text ? text : "(null)"; }

TEST(WholeNumber, BlanksAroundASignedRunOfDigitsAndNothingElse)
{
    using W = WholeNumber;
    struct {
        const char *text;
        W status;
        long long value;  // for Number and TooLarge
    } const cases[] = {
        {"0", W::Number, 0},
        {"42", W::Number, 42},
        {" \t42 \t", W::Number, 42},
        {"-7", W::Number, -7},
        {"+13", W::Number, 13},
        {"007", W::Number, 7},
        {"-0", W::Number, 0},
        {"9223372036854775807", W::Number, LLONG_MAX},
        {"-9223372036854775808", W::Number, LLONG_MIN},
        {"9223372036854775808", W::TooLarge, LLONG_MAX},
        {"-9223372036854775809", W::TooLarge, LLONG_MIN},
        {" 99999999999999999999999 ", W::TooLarge, LLONG_MAX},
        {"-99999999999999999999999", W::TooLarge, LLONG_MIN},
        {nullptr, W::Empty, 0},
        {"", W::Empty, 0},
        {" \t ", W::Empty, 0},
        {"abc", W::NotANumber, 0},
        {"12abc", W::NotANumber, 0},
        {"1 2", W::NotANumber, 0},
        {"- 5", W::NotANumber, 0},
        {"--5", W::NotANumber, 0},
        {"+", W::NotANumber, 0},
        {"0x10", W::NotANumber, 0},
        {"1e3", W::NotANumber, 0},
        {"4.5", W::NotANumber, 0},
        {"\n5", W::NotANumber, 0},
        {"5\n", W::NotANumber, 0},
        {"99999999999999999999999x", W::NotANumber, 0},
    };
    for (const auto &c : cases) {
        long long v = -99;
        EXPECT_EQ(parse_whole_number(c.text, &v), c.status) << shown(c.text);
        bool hasValue = c.status == W::Number || c.status == W::TooLarge;
        EXPECT_EQ(v, hasValue ? c.value : -99) << shown(c.text);
    }
}

// The same texts through the two readers the dialogs use: the input
// dialogs refuse anything outside their limits, the feature removal holds
// a number beyond int at int's ends (for its size limits to refuse with a
// reason) and lets any white space lead.
TEST(WholeNumber, EachDialogKeepsItsOwnLimits)
{
    struct {
        const char *text;
        bool entry;        // read_whole_number(text, INT_MIN, INT_MAX)
        bool filter;       // parse_filter_number
        long long value;   // what both give when they accept
    } const cases[] = {
        {"12", true, true, 12},
        {" -3 ", true, true, -3},
        {"2147483647", true, true, INT_MAX},
        {"2147483648", false, true, INT_MAX},
        {"-2147483649", false, true, INT_MIN},
        {"99999999999999999999999", false, true, INT_MAX},
        {"\n\v5", false, true, 5},
        {"", false, false, 0},
        {"12abc", false, false, 0},
        {"0x10", false, false, 0},
    };
    for (const auto &c : cases) {
        long long entry = -99;
        EXPECT_EQ(read_whole_number(c.text, INT_MIN, INT_MAX, &entry), c.entry) << c.text;
        EXPECT_EQ(entry, c.entry ? c.value : -99) << c.text;
        int filter = -99;
        EXPECT_EQ(parse_filter_number(c.text, &filter), c.filter) << c.text;
        EXPECT_EQ(filter, c.filter ? (int)c.value : -99) << c.text;
    }
}

}  // namespace
