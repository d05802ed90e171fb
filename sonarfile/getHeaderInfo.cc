// Header probing: before the first screen of a file is read, check that the
// open file is of the type the user chose and work out the layout of its
// pings, asking the user where the file cannot tell. The probing itself is
// X-free (probe_survey, sonarfile/layout.h); this side runs the dialogs,
// shows the messages, places the file and sets the global sizes from the
// layout found.
#include <cstdio>
#include <unistd.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"
#include "sonarfile/sonarfile.h"
#include "sonarfile/xtfSurvey.h"

namespace {

// Makes `l` the open survey's layout and sets the global sizes from it.
// The swath width is left to the caller: only TALVEN files state one.
void publish(const SurveyLayout &l)
{
    survey_layout = l;
    fileHeaderSize = (int)l.fileHeaderSize;
    scansize = l.scansize;
    headsize = l.headsize;
    datasize = l.datasize;
    survey_layout.swath_width = swath_width;
}

// Shows why the file cannot be read as its type and puts it back at byte 0.
int refuse(draw *d, int status)
{
    if (status == PROBE_WRONG_TYPE)
        message_display(d, wrong_type_message(d->fileType));
    else if (const char *text = probe_message(status))
        message_show_text(d, text);
    lseek(fp1, 0, SEEK_SET);
    return 0;
}

// The layout of the sizes typed into the scan-size dialog, in *l; shows why
// they make no usable record. True when they can be used.
bool typed_sizes_usable(draw *d, int swath, SurveyLayout *l)
{
    int status = typed_survey_layout(d->fileType, fileHeaderSize, scansize, headsize, swath,
                                     file_size_bytes(fp1), l);
    if (status == PROBE_OK)
        return true;
    message_show_text(d, probe_message(status));
    return false;
}

int probe_talven_file(draw *d)
{
    lseek(fp1, 0, SEEK_SET);
    SurveyProbe p = probe_survey(fp1, FT_TALVEN, 0);
    SurveyLayout l = p.layout;
    if (p.status == PROBE_NEEDS_SCANSIZE) {
        fileHeaderSize = 0;
        scansize = l.scansize;
        if (!get_scansize(d, 1)) {
            message_display(d, MSG_NO_SCAN_WIDTH);
            return 0;
        }
        if (!typed_sizes_usable(d, l.swath_width, &l)) {
            lseek(fp1, 0, SEEK_SET);
            return 0;
        }
        // A file header typed in for a TALVEN file puts the first ping
        // after it, where the screen reader starts.
        lseek(fp1, fileHeaderSize, SEEK_SET);
    } else if (p.status != PROBE_OK && p.status != PROBE_NEEDS_SWATH) {
        return refuse(d, p.status);
    }
    swath_width = l.swath_width;
    publish(l);
    if (!talven_swath_usable(swath_width)) {
        get_swath(d);
        survey_layout.swath_width = swath_width;
    }
    return 8;
}

int probe_qmips_file(draw *d)
{
    SurveyProbe p = probe_survey(fp1, FT_QMIPS, lseek(fp1, 0, SEEK_CUR));
    if (p.status == PROBE_WRONG_TYPE)
        return refuse(d, p.status);

    d->fileType = FT_QMIPS;
    d->numImageryChannels = p.layout.numImageryChannels;
    d->pixelsPerChannel = p.layout.pixelsPerChannel;
    std::fputs(p.report.c_str(), stdout);
    std::fflush(stdout);
    if (p.status != PROBE_OK)
        return refuse(d, p.status);
    d->bitsPerPixel = p.layout.bitsPerPixel;
    publish(p.layout);
    lseek(fp1, fileHeaderSize, SEEK_SET);
    return p.layout.bitsPerPixel;
}

int probe_raster_file(draw *d)
{
    SurveyProbe p = probe_survey(fp1, FT_RASTER, lseek(fp1, 0, SEEK_CUR));
    if (p.status != PROBE_OK)
        return refuse(d, p.status);
    publish(p.layout);
    lseek(fp1, RASTER_HEADER_SIZE, SEEK_SET);
    return 8;
}

// XTF: the file header, the pair shown and the first ping. The walk over
// the packets goes on as screens and jumps need it.
int probe_xtf_file(draw *d)
{
    SurveyProbe p = probe_xtf_survey(fp1, xtf_pair);
    if (p.status != PROBE_OK) {
        message_show_text(d, p.message.c_str());
        lseek(fp1, 0, SEEK_SET);
        return 0;
    }
    xtf_pair = xtf_index_of(p.layout)->pair();
    swath_width = p.layout.swath_width;
    publish(p.layout);
    // Pings are packets of their own sizes: the parts that count a
    // screen's rows as inbytes / scansize count pings (the screen reader
    // puts the pings read in inbytes).
    scansize = 1;
    xtf_next_screen_ping = 0;
    lseek(fp1, p.layout.fileHeaderSize, SEEK_SET);
    return p.layout.bitsPerPixel;
}

int probe_undefined_file(draw *d)
{
    SurveyLayout l;
    int result = get_scansize(d, 0) ? 8 : 0;
    if (result && !typed_sizes_usable(d, swath_width, &l))
        result = 0;
    if (result)
        publish(l);
    if (fileHeaderSize > 0)
        lseek(fp1, fileHeaderSize, SEEK_SET);
    return result;
}

}  // namespace

int getHeaderInfo(draw *d)
{
    if (fp1 < 0)
        return 0;
    int bits = 0;
    switch (d->fileType) {
    case FT_TALVEN:
        bits = probe_talven_file(d);
        break;
    case FT_QMIPS:
        bits = probe_qmips_file(d);
        break;
    case FT_RASTER:
        bits = probe_raster_file(d);
        break;
    case FT_UNDEFINED:
        bits = probe_undefined_file(d);
        break;
    case FT_XTF:
        bits = probe_xtf_file(d);
        break;
    default:
        return 0;
    }
    if (bits == 0) {
        // A refused file keeps the sizes its dialogs left in the globals;
        // the layout says the same, so that nothing reads the survey with
        // other sizes than those.
        survey_layout.fileHeaderSize = fileHeaderSize;
        survey_layout.scansize = scansize;
        survey_layout.headsize = headsize;
        survey_layout.datasize = datasize;
        survey_layout.swath_width = swath_width;
        survey_layout.index.reset();
        survey_layout.sides = SideOrder::StarboardFirst;
    }
    return bits;
}
