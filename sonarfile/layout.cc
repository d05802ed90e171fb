// Probing a survey into its layout: one probe per file type, each reading
// what its type needs to find where the pings lie.
//
// A new file type is a new source file with a probe of this form (reading
// its header, and for packets of varying size walking them into a
// PingIndex), its FT_ code in sonarfile/codes.h and one row in kProbes.
#include "sonarfile/layout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "io/exactIo.h"
#include "sonarfile/records.h"
#include "sonarfile/xtfSurvey.h"

namespace {

// Reads up to `count` bytes at `at`: the count read, 0 on an error (a
// probe is then given nothing to look at, as at the end of the file).
int read_at(int fd, unsigned char *buf, int count, long long at)
{
    long long got = read_up_to(fd, buf, (size_t)count, at);
    return got < 0 ? 0 : (int)got;
}

// The layout's sizes from what a byte-level probe found.
void take_geometry(const FileGeometry &g, SurveyLayout *l)
{
    l->fileHeaderSize = g.fileHeaderSize;
    l->scansize = g.scansize;
    l->headsize = g.headsize;
    l->datasize = g.datasize;
    l->bitsPerPixel = g.bitsPerPixel;
    l->swath_width = g.swath_width;
    l->numImageryChannels = g.numImageryChannels;
    l->pixelsPerChannel = g.pixelsPerChannel;
}

// TALVEN: the first 256-byte ping header, always from byte 0.
void probe_talven_survey(int fd, long long, long long fileSize, SurveyProbe *p)
{
    unsigned char buf[TALVEN_HEADER_SIZE] = {};
    int got = read_at(fd, buf, TALVEN_HEADER_SIZE, 0);
    FileGeometry g{};
    p->status = probe_talven(buf, got, fileSize, &g);
    take_geometry(g, &p->layout);
}

// QMIPS: the header block, or a preamble block and the header after it.
void probe_qmips_survey(int fd, long long at, long long fileSize, SurveyProbe *p)
{
    unsigned char buf[2 * QMIPS_HEADER_SIZE] = {};
    int got = read_at(fd, buf, QMIPS_HEADER_SIZE, at);
    if (got == QMIPS_HEADER_SIZE && !is_qmips_header(buf, got))
        got += read_at(fd, buf + QMIPS_HEADER_SIZE, QMIPS_HEADER_SIZE, at + QMIPS_HEADER_SIZE);
    FileGeometry g{};
    p->status = probe_qmips(buf, got, fileSize, &g);
    take_geometry(g, &p->layout);
    if (p->status == PROBE_WRONG_TYPE)
        return;
    char *text = nullptr;
    size_t length = 0;
    if (FILE *out = open_memstream(&text, &length)) {
        format_qmips_report(out, buf, got);
        std::fclose(out);
        p->report.assign(text, length);
    }
    std::free(text);
}

// RASTER: the 80-byte image header.
void probe_raster_survey(int fd, long long at, long long fileSize, SurveyProbe *p)
{
    unsigned char buf[RASTER_HEADER_SIZE] = {};
    int got = read_at(fd, buf, RASTER_HEADER_SIZE, at);
    FileGeometry g{};
    p->status = probe_raster(buf, got, fileSize, &g);
    take_geometry(g, &p->layout);
}

// XTF: the file header and the first ping of the file's first pair.
void probe_xtf_first_pair(int fd, long long, long long, SurveyProbe *p)
{
    *p = probe_xtf_survey(fd, XtfPair{});
}

using ProbeFn = void (*)(int fd, long long at, long long fileSize, SurveyProbe *p);

struct TypeProbe {
    int fileType;
    ProbeFn probe;
};

// The types whose files tell their own layout. The undefined type has no
// probe: its sizes are always typed in.
constexpr TypeProbe kProbes[] = {
    {FT_TALVEN, probe_talven_survey},
    {FT_QMIPS, probe_qmips_survey},
    {FT_RASTER, probe_raster_survey},
    {FT_XTF, probe_xtf_first_pair},
};

}  // namespace

SurveyProbe probe_survey(int fd, int fileType, long long at)
{
    SurveyProbe p;
    p.layout.fileType = fileType;
    for (const TypeProbe &t : kProbes) {
        if (t.fileType == fileType) {
            t.probe(fd, at, file_size_bytes(fd), &p);
            return p;
        }
    }
    p.status = PROBE_NEEDS_SCANSIZE;
    return p;
}

int typed_survey_layout(int fileType, int fileHeaderSize, int scansize, int headsize,
                        int swath_width, long long fileSize, SurveyLayout *out)
{
    FileGeometry g{};
    int status = check_record_sizes(fileHeaderSize, scansize, headsize, fileSize, &g);
    *out = SurveyLayout{};
    out->fileType = fileType;
    g.bitsPerPixel = 8;
    g.swath_width = swath_width;
    take_geometry(g, out);
    return status;
}
