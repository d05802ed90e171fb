// Checking what the user typed into the small input dialogs, without the
// toolkit: the record sizes of a file, the swath width, a ping number and
// the central longitude. Each check either gives the value(s) or the text
// of a message that says what is wrong and what to type instead; a dialog
// that gets a message shows it and stays up for the user to correct.
#ifndef QUORVIN_SONARFILE_ENTRIES_H
#define QUORVIN_SONARFILE_ENTRIES_H

#include <string>

// True when `text` is a whole decimal number, blanks before and after
// allowed, an optional sign, nothing else, in lo..hi; *value is then set.
// Empty text, other characters or a number out of range give false and
// leave *value alone.
bool read_whole_number(const char *text, long long lo, long long hi, long long *value);

// The sizes typed into the scan-size dialog.
struct ScanSizes {
    int scansize = 0;       // bytes of a ping record, header included
    int headsize = 0;       // bytes of the record's header
    int fileHeaderSize = 0; // bytes before the first record
};

// Checks the three texts of the scan-size dialog. The scan width must be a
// whole number above 0; the two header sizes whole numbers from 0 (empty
// counts as 0, as the labels say "0 for none"), the record's header smaller
// than the record so that a ping has samples. "" and *out set when all is
// well; otherwise the message, and *out untouched.
std::string check_scan_sizes(const char *scan, const char *header, const char *fileHeader,
                             ScanSizes *out);

// The swath width: a whole number of metres above 0. "" and *out set, or
// the message.
std::string check_swath(const char *text, int *out);

// A ping number: a whole number from 0. "" and *out set, or the message.
std::string check_ping(const char *text, int *out);

// A longitude of the survey area: a decimal number of degrees from -180 to
// 180, east positive, blanks around it allowed. "" and *out set, or the
// message.
std::string check_longitude(const char *text, double *out);

#endif
