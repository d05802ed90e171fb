// Whole numbers typed by the user.
#include "shell/wholeNumber.h"

#include <climits>

namespace {

// Reads a signed decimal in one pass, skipping blanks, taking a sign, then gathering digits and
// rejecting whatever follows them but blanks.
bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

WholeNumber parse_whole_number(const char *text, long long *value)
{
    if (text == nullptr)
        return WholeNumber::Empty;
    const char *p = text;
    while (blank(*p))
        p++;
    if (*p == '\0')
        return WholeNumber::Empty;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!digit(*p))
        return WholeNumber::NotANumber;
    // Accumulated on the negative side, which holds LLONG_MIN too.
    long long v = 0;
    bool tooLarge = false;
    for (; digit(*p); p++) {
        int d = *p - '0';
        // Division truncates toward zero, so the test is exact: with v at -922337203685477580,
        // digit 8 still fits and 9 does not. Scanning goes on, so trailing junk still gives
        // NotANumber.
        if (v < (LLONG_MIN + d) / 10)
            tooLarge = true;
        else
            v = v * 10 - d;
    }
    while (blank(*p))
        p++;
    if (*p != '\0')
        return WholeNumber::NotANumber;
    // +9223372036854775808 gets here as LLONG_MIN, whose negation would overflow.
    if (!negative && !tooLarge && v == LLONG_MIN)
        tooLarge = true;
    if (tooLarge) {
        *value = negative ? LLONG_MIN : LLONG_MAX;
        return WholeNumber::TooLarge;
    }
    *value = negative ? v : -v;
    return WholeNumber::Number;
}
