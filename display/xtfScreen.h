// A screen of an XTF survey, without the toolkit.
//
// The screen rule is that of every type, applied to the row a ping shows:
// its port samples followed by its starboard samples, so port lies left of
// the track and starboard right of it. datasize = 2N (N the port sample
// count of ping 0) gives the reducer and the pad; 512 x reducer pings make
// a screen, every reducer-th of them a row, and column j shows sample
// (j - pad) x reducer of that row. A ping of other sample counts is shown
// by the same rule, the columns past its row black.
//
// Grey levels: 8-bit samples as every type; a 16-bit sample's value (for a
// bipolar channel its magnitude) is shifted right by the shift of its
// screen half (columns 0 to 255 the port shift, 256 to 511 the starboard
// shift), held at 255 and mapped as a byte.
#ifndef QUORVIN_DISPLAY_XTFSCREEN_H
#define QUORVIN_DISPLAY_XTFSCREEN_H

#include <vector>

#include "display/grey.h"
#include "display/screen.h"
#include "sonarfile/layout.h"
#include "sonarfile/xtf.h"

// What one XTF screen read found.
struct XtfScreenResult {
    int reducer = 0;           // data_reducer of the screen
    int records = 0;           // pings the screen covers: 512 x reducer
    int dataRows = 0;          // rows showing a ping; the rest are black
    long long pingsRead = 0;   // pings of the screen the file held
    long long nextOffset = 0;  // byte of the file after the last ping read
    int portShift = 0;         // the shifts the screen was drawn with
    int stbdShift = 0;
    // XTF_OK when the screen is whole; else why it ends early: XTF_END (the
    // file ends), XTF_NO_PINGS, or a fault with pingsBefore the number of
    // pings of the file before it.
    XtfProblem ended;
};

// Reads the screen of the XTF survey `layout` whose first ping is
// `firstPing` into `display` (512 x 512 pixel values). The shifts come from
// `show`, or, when `chooseShifts` is set and the samples are 16-bit, each
// side's default shift is chosen from the screen's own samples
// (xtf_screen_shifts) and used. The records of the pings shown, one a
// row, go to *rows. Only the packet headers of the pings not shown and the
// samples of the columns shown are read; the index learns every ping
// walked. The file position is not used or moved.
XtfScreenResult read_xtf_screen(const SurveyLayout &layout, long long firstPing,
                                const GreySettings &show, bool chooseShifts,
                                unsigned char *display, std::vector<XtfPing> *rows,
                                ScreenProgress progress, void *context);

// Grey cells of `count` 16-bit samples (file byte order), `step` samples
// apart from `samples`: each sample's level by xtf_level_of_word with
// `shift` (0 to 16) and the polarity, mapped as a byte (grey_of_byte).
// Reads no byte after the last sample.
void xtf_word_cells(unsigned char *out, const unsigned char *samples, int count, int step,
                    int shift, bool unipolar);

// The ways of doing xtf_word_cells this processor has, the plainest first
// and the widest (the one xtf_word_cells uses) last; all give the same
// cells. For the tests, which check each.
using XtfWordCells = void (*)(unsigned char *out, const unsigned char *samples, int count,
                              int step, int shift, bool unipolar);
struct XtfWordCellsWay {
    const char *name;
    XtfWordCells cells;
};
std::vector<XtfWordCellsWay> xtf_word_cells_ways();

// Fills one display row from ping `ping` of a 16- or 8-bit survey: the
// columns between the bands show their samples by the rule above, the
// bands and columns past the ping's row show black. False when its samples
// cannot be read (the row is then black).
bool xtf_fill_row(XtfBytes *bytes, const XtfPing &ping, int reducer, int pad,
                  const GreySettings &show, unsigned char *out);

#endif
