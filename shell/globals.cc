// Definitions of the program-wide state declared in shell/quorvin.h.
#include "shell/quorvin.h"

#include <cstdlib>
#include <unistd.h>

#include <X11/Xutil.h>

// Holds the open survey's file position, buffers, images and layout for the whole program, with
// helpers that reset, reposition and free them. The XTF rows stay private to this code and are
// reached through two accessors, one read-only and one for filling, that return the same vector.
long_pos_buf *scans[MAX_SCREEN_PINGS];
int fp1 = -1;
int inbytes = 0;
XImage *image = nullptr;
XImage *subimage = nullptr;
XImage *magnified_image = nullptr;
int swath_width = 0;
int scansize = 0;
int datasize = 0;
int headsize = 0;
int fileHeaderSize = 0;
int data_reducer = 0;
int doingEvent = 0;
SurveyLayout survey_layout;
XtfPair xtf_pair;
long long xtf_next_screen_ping = 0;
bool xtf_choose_shifts = true;
unsigned char *sonar_data = nullptr;
unsigned char *subbottom_data = nullptr;
unsigned char *trailer = nullptr;
unsigned char *zoom_data = nullptr;
unsigned char *sub_sample_sonar = nullptr;
unsigned char *display_data = nullptr;

namespace {
std::vector<XtfPing> xtfRows;
}  // namespace

const std::vector<XtfPing> &xtf_screen_pings()
{
    return xtfRows;
}

std::vector<XtfPing> &xtf_screen_pings_to_fill()
{
    return xtfRows;
}

void xtf_file_opened()
{
    xtf_pair = XtfPair{};
    xtf_next_screen_ping = 0;
    xtf_choose_shifts = true;
    xtfRows.clear();
}

void rewind_to_screen(draw *d)
{
    // Without fixed records a ping number gives no byte offset, so the ping itself is kept.
    if (d->fileType == FT_XTF && !survey_layout.fixed_records()) {
        xtf_next_screen_ping = d->top_ping;
        return;
    }
    // With a 1024-byte header, 2048-byte scans and top_ping 512 this seeks to 1049600; off_t keeps
    // the product from overflowing int.
    if (fp1 != -1)
        lseek(fp1, (off_t)fileHeaderSize + (off_t)d->top_ping * scansize, SEEK_SET);
}

void release_image(XImage *&img, unsigned char *&buffer)
{
    if (img != nullptr) {
        // XDestroyImage would free the pixels too, and `buffer` is freed below.
        img->data = nullptr;
        XDestroyImage(img);
        img = nullptr;
    }
    std::free(buffer);
    buffer = nullptr;
}

SurveyLayout open_survey(const draw *d)
{
    // A copy, so the shared layout keeps its own values.
    SurveyLayout l = survey_layout;
    l.fileType = d->fileType;
    l.bitsPerPixel = d->bitsPerPixel;
    l.numImageryChannels = d->numImageryChannels;
    l.pixelsPerChannel = d->pixelsPerChannel;
    return l;
}

GreySettings grey_settings(const draw *d)
{
    GreySettings show;
    show.portBitShift = d->portBitShift;
    show.stbdBitShift = d->stbdBitShift;
    show.black = (unsigned char)BlackPixelOfScreen(XtScreen(d->shell));
    return show;
}
