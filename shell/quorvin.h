// The viewer record, the program-wide state and the file-type codes.
//
// Quorvin keeps its state the way a classic Xt program does: one viewer
// record, handed as client data to every callback, plus a handful of
// globals that describe the open sonar file and the screen now shown.
#ifndef QUORVIN_SHELL_QUORVIN_H
#define QUORVIN_SHELL_QUORVIN_H

#include <X11/Xlib.h>
#include <X11/Intrinsic.h>

#include "display/grey.h"      // GreySettings
#include "sonarfile/codes.h"  // FT_ codes, screen and colour-cell sizes
#include "sonarfile/layout.h" // SurveyLayout
#include "sonarfile/xtf.h"    // FT_XTF, XtfPair, XtfPing

#include <vector>

// The viewer record: one instance for the whole run.
struct draw {
    XtAppContext topLevelApp;   // context whose event loop runs the program
    Widget shell;               // application shell; root of name lookups
    GC main_gc;                 // drawing on the main display and its pixmap
    GC zoom_gc;                 // drawing in the zoom window
    Widget graphics;            // the main drawing area "drawArea"
    Widget spare;               // text field of the ping-number dialog
    Colormap graphics_colormap; // private colormap; 0 until start-up makes it
    Pixmap imagePixmap;         // backing copy of the main display
    Pixmap zoomPixmap;          // backing copy of the zoom window; 0 = none
    XColor gray[256];           // colour table of the private colormap
    float clon;                 // central longitude for map conversions
    int bitsPerPixel;           // 8 or 16; 0 = probe the header again
    int base_x, base_y;         // top-left of the zoom area (display pixels)
    int zoom_x, zoom_y;         // bottom-right of the zoom area, inclusive
    int top_ping;               // first ping of the screen now shown
    int magnify;                // zoom magnification, 1 = none
    int fileType;               // one of the FT_ codes
    int portBitShift;           // right shift for 16-bit port samples
    int stbdBitShift;           // right shift for 16-bit starboard samples
    int numImageryChannels;     // QMIPS channels per ping
    int pixelsPerChannel;       // QMIPS samples per channel per ping
};

struct long_pos_buf;  // the 256-byte TALVEN ping header, sonarfile/records.h

// Program-wide state describing the open file and the current screen.
extern long_pos_buf *scans[MAX_SCREEN_PINGS];  // headers of the screen's pings
extern int fp1;                 // open sonar file, -1 = none
extern int inbytes;             // bytes read for the current screen (XTF:
                                // pings), so inbytes / scansize = its pings
extern XImage *image;           // the current screen, 512 x 512 depth 8
extern XImage *subimage;        // zoom image at magnification 1
extern XImage *magnified_image; // zoom image at magnification above 1
extern int swath_width;         // across-track extent of a ping's samples
extern int scansize;            // bytes of one ping record; 1 for XTF, whose
                                // screens count their pings in inbytes
extern int datasize;            // displayed samples per ping, both sides
extern int headsize;            // bytes of per-ping header before samples
extern int fileHeaderSize;      // bytes of file header before ping 0
extern int data_reducer;        // samples per column and pings per row
extern int doingEvent;          // a pointer interaction is under way
// The layout of the open survey as header probing last found it (or the
// sizes typed in); the sizes above are set from it.
extern SurveyLayout survey_layout;
// The pixel buffers of the X images are allocated with calloc (so that a
// failure can end the program with its own message and status 255) and
// released with free; the images are destroyed without them.
extern unsigned char *sonar_data;       // samples of one ping
extern unsigned char *subbottom_data;   // QMIPS sub-bottom channels
extern unsigned char *trailer;          // QMIPS 256-byte ping trailer
extern unsigned char *zoom_data;        // pixels of magnified_image
extern unsigned char *sub_sample_sonar; // pixels of subimage
extern unsigned char *display_data;     // pixels of image, 512 x 512

// XTF surveys. The side-scan pair shown: port < 0 until a pair is chosen,
// the file's first pair then (a newly opened file starts so). The first
// ping of the next screen: set by probing (0), a screen read (the ping
// after it) and Go to Ping. Whether the next screen chooses each side's bit
// shift from its own samples: set for the first Read of a file.
extern XtfPair xtf_pair;
extern long long xtf_next_screen_ping;
extern bool xtf_choose_shifts;

// The records of the pings of the XTF screen now shown, one a display
// row from row 0 on (their headers: time, position, attitude, altitude
// and its offset in the file, each side's samples); empty for other
// types and before a screen is read.
const std::vector<XtfPing> &xtf_screen_pings();
// The same, for the screen reader to fill.
std::vector<XtfPing> &xtf_screen_pings_to_fill();

// Forgets what the XTF reading knew of the previous file: the pair, the
// screen's pings, and the shifts chosen (the next Read chooses again).
void xtf_file_opened();

// What the X-free cores read the open survey with: survey_layout, with the
// file type and sample size the viewer record names now (File, File Type
// changes the type without probing again, and a file or type that must be
// probed again has bitsPerPixel 0).
SurveyLayout open_survey(const draw *d);

// How the cores show samples: the viewer record's bit shifts and the
// screen's black pixel.
GreySettings grey_settings(const draw *d);

// Makes the next Read show the screen now shown again (from ping
// top_ping), for re-reading it after its file changed or its shifts did.
void rewind_to_screen(draw *d);

// Destroys an X image without its pixel buffer, then frees the buffer;
// both are left null. Either may already be null.
void release_image(XImage *&img, unsigned char *&buffer);

// Finds a widget by name anywhere under the application shell
// ("drawArea" looks up "*drawArea"); NULL when there is none.
Widget find_widget(const draw *d, const char *name);

// Makes the named widget (in)sensitive / (un)managed; unknown names are
// ignored so that the menu tables stay the single list of names.
void set_sensitive(const draw *d, const char *name, bool on);
void set_managed(const draw *d, const char *name, bool on);

#endif
