// Header probing: before the first screen of a file is read, check that the
// open file is of the type the user chose and work out the geometry of its
// records, asking the user where the file cannot tell.
#include <cstdio>
#include <unistd.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "sonarfile/records.h"
#include "sonarfile/sonarfile.h"

namespace {

// Reads up to `count` bytes at the file position; the count read, or 0.
int read_bytes(unsigned char *buf, int count)
{
    ssize_t n = read(fp1, buf, (size_t)count);
    return n < 0 ? 0 : (int)n;
}

void set_sizes(const FileGeometry &g)
{
    fileHeaderSize = g.fileHeaderSize;
    scansize = g.scansize;
    headsize = g.headsize;
    datasize = g.datasize;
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

// Checks sizes typed into the scan-size dialog; shows why they make no
// usable record. True when they can be used.
bool typed_sizes_usable(draw *d)
{
    FileGeometry g{};
    int status = check_record_sizes(fileHeaderSize, scansize, headsize,
                                    file_size_bytes(fp1), &g);
    if (status == PROBE_OK)
        return true;
    message_show_text(d, probe_message(status));
    return false;
}

int probe_talven_file(draw *d)
{
    unsigned char buf[TALVEN_HEADER_SIZE] = {};
    lseek(fp1, 0, SEEK_SET);
    inbytes = read_bytes(buf, TALVEN_HEADER_SIZE);
    lseek(fp1, 0, SEEK_SET);

    FileGeometry g{};
    int status = probe_talven(buf, inbytes, file_size_bytes(fp1), &g);
    if (status == PROBE_NEEDS_SCANSIZE) {
        fileHeaderSize = 0;
        scansize = g.scansize;
        if (!get_scansize(d, 1)) {
            message_display(d, MSG_NO_SCAN_WIDTH);
            return 0;
        }
        if (!typed_sizes_usable(d)) {
            lseek(fp1, 0, SEEK_SET);
            return 0;
        }
        // A file header typed in for a TALVEN file puts the first ping
        // after it, where the screen reader starts.
        lseek(fp1, fileHeaderSize, SEEK_SET);
    } else if (status == PROBE_OK || status == PROBE_NEEDS_SWATH) {
        set_sizes(g);
    } else {
        return refuse(d, status);
    }
    swath_width = g.swath_width;
    if (!talven_swath_usable(swath_width))
        get_swath(d);
    return 8;
}

int probe_qmips_file(draw *d)
{
    unsigned char buf[2 * QMIPS_HEADER_SIZE] = {};
    inbytes = read_bytes(buf, QMIPS_HEADER_SIZE);
    int got = inbytes;
    if (got == QMIPS_HEADER_SIZE && !is_qmips_header(buf, got)) {
        // Either a 1024-byte preamble comes first, or this is no QMIPS file.
        inbytes = read_bytes(buf + QMIPS_HEADER_SIZE, QMIPS_HEADER_SIZE);
        got += inbytes;
    }
    FileGeometry g{};
    int status = probe_qmips(buf, got, file_size_bytes(fp1), &g);
    if (status == PROBE_WRONG_TYPE)
        return refuse(d, status);

    d->fileType = FT_QMIPS;
    d->numImageryChannels = g.numImageryChannels;
    d->pixelsPerChannel = g.pixelsPerChannel;
    format_qmips_report(stdout, buf, got);
    std::fflush(stdout);
    if (status != PROBE_OK)
        return refuse(d, status);
    d->bitsPerPixel = g.bitsPerPixel;
    set_sizes(g);
    lseek(fp1, fileHeaderSize, SEEK_SET);
    return g.bitsPerPixel;
}

int probe_raster_file(draw *d)
{
    unsigned char buf[RASTER_HEADER_SIZE] = {};
    inbytes = read_bytes(buf, RASTER_HEADER_SIZE);
    FileGeometry g{};
    int status = probe_raster(buf, inbytes, file_size_bytes(fp1), &g);
    if (status != PROBE_OK)
        return refuse(d, status);
    set_sizes(g);
    lseek(fp1, RASTER_HEADER_SIZE, SEEK_SET);
    return 8;
}

int probe_undefined_file(draw *d)
{
    int result = get_scansize(d, 0) ? 8 : 0;
    if (result && !typed_sizes_usable(d))
        result = 0;
    if (fileHeaderSize > 0)
        lseek(fp1, fileHeaderSize, SEEK_SET);
    return result;
}

}  // namespace

int getHeaderInfo(draw *d)
{
    if (fp1 < 0)
        return 0;
    switch (d->fileType) {
    case FT_TALVEN:
        return probe_talven_file(d);
    case FT_QMIPS:
        return probe_qmips_file(d);
    case FT_RASTER:
        return probe_raster_file(d);
    case FT_UNDEFINED:
        return probe_undefined_file(d);
    default:
        return 0;
    }
}
