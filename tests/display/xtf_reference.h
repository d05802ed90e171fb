// The XTF screen worked out the slow obvious way, straight from the bytes
// of the file, as a test's independent answer: no code of the viewer is
// used. It walks every packet by its length, takes the sonar packets that
// hold both channels of the pair, and makes each display pixel on its own.
#ifndef QUORVIN_TESTS_DISPLAY_XTF_REFERENCE_H
#define QUORVIN_TESTS_DISPLAY_XTF_REFERENCE_H

#include <vector>

struct XtfRefSide {
    long long at = 0;      // file offset of the first sample
    long long count = 0;   // samples
    int bytes = 0;         // per sample
    bool bipolar = false;
};

struct XtfRefPing {
    long long offset = 0;  // of its packet
    XtfRefSide side[2];    // port, starboard
};

// The pings of the pair (port, stbd: description indices) in file order,
// up to the first packet that is damaged.
std::vector<XtfRefPing> xtf_ref_pings(const std::vector<unsigned char> &file, int port, int stbd);

// The value of sample k of a side (its magnitude for a bipolar side).
unsigned xtf_ref_value(const std::vector<unsigned char> &file, const XtfRefSide &s, long long k);

// The screen from ping `first` on with the given shifts (16-bit only), in
// 512 x 512 cell values; black where nothing is shown. *rows gets the
// number of rows showing a ping.
std::vector<unsigned char> xtf_ref_screen(const std::vector<unsigned char> &file,
                                          const std::vector<XtfRefPing> &pings, long long first,
                                          int portShift, int stbdShift, unsigned char black,
                                          int *rows);

// The default shift of each screen half: the smallest s whose shifted
// values exceed 255 for at most 0.5 % of the half's shown samples.
void xtf_ref_default_shifts(const std::vector<unsigned char> &file,
                            const std::vector<XtfRefPing> &pings, long long first, int *portShift,
                            int *stbdShift);

#endif
