// Whole numbers typed by the user into a dialog's text field, read the one
// way every dialog reads them. X-free.
#ifndef QUORVIN_SHELL_WHOLENUMBER_H
#define QUORVIN_SHELL_WHOLENUMBER_H

enum class WholeNumber {
    Number,      // *value is the number
    Empty,       // nothing, or only blanks
    NotANumber,  // anything but blanks around [sign]digits
    TooLarge,    // digits beyond what a long long holds: *value is held at
                 // LLONG_MAX or LLONG_MIN by its sign
};

// Reads `text` (NULL counts as empty) as a whole decimal number: blanks
// (spaces and tabs) before and after it, an optional + or - right before
// the digits, decimal digits only (no "0x", no exponent, no point).
// *value is set for Number and TooLarge and left alone otherwise.
WholeNumber parse_whole_number(const char *text, long long *value);

#endif
