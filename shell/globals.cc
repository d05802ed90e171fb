// Definitions of the program-wide state declared in shell/quorvin.h.
#include "shell/quorvin.h"

#include <cstdlib>

#include <X11/Xutil.h>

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
unsigned char *sonar_data = nullptr;
unsigned char *subbottom_data = nullptr;
unsigned char *trailer = nullptr;
unsigned char *zoom_data = nullptr;
unsigned char *sub_sample_sonar = nullptr;
unsigned char *display_data = nullptr;

void release_image(XImage *&img, unsigned char *&buffer)
{
    if (img != nullptr) {
        img->data = nullptr;
        XDestroyImage(img);
        img = nullptr;
    }
    std::free(buffer);
    buffer = nullptr;
}

SurveyLayout open_survey(const draw *d)
{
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
