// XTF reading from arbitrary bytes: the file header, the side-scan pairs,
// the packet walk and the ping index, and the survey the viewer makes of
// it: its probe, a screen and a zoom rectangle of it.
//
// The input is 8 bytes of parameters, then the file:
//   byte 0     which pair to show (modulo the pairs found)
//   bytes 1-2  first ping of a window of pings to list
//   bytes 3-4  pings in that window
//   bytes 5-6  a ping to reach first
//   byte 7     not used
// The file is read twice, from a block of exactly its size in memory (so
// that any read past its end is reported) and through a file descriptor
// with the block reads of a real file, and both must find the same. Every
// ping listed must lie inside its packet, its samples too, in file order.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display/xtfScreen.h"
#include "fuzz/fuzz_input.h"
#include "sonarfile/records.h"
#include "sonarfile/xtf.h"
#include "sonarfile/xtfSurvey.h"
#include "zoom/zoomdata.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "xtf fuzz: %s\n", what);
        std::abort();
    }
}

// A ping's channel lies inside its packet, after the ping header.
FUZZ_CHECKS void check_channel(const XtfPing &g, const XtfChannelData &c, int channels)
{
    check(c.channel >= 0 && c.channel < channels, "a ping's channel is not described");
    check(c.bytesPerSample == 1 || c.bytesPerSample == 2 || c.bytesPerSample == 4,
          "a ping's sample size");
    check(c.samplesOffset >= g.offset + XTF_PING_HEADER_SIZE + XTF_CHANNEL_HEADER_SIZE,
          "samples before the channel header");
    check(c.samplesOffset + (long long)c.numSamples * c.bytesPerSample <= g.offset + g.length,
          "samples past the end of their packet");
}

FUZZ_CHECKS void check_pings(const std::vector<XtfPing> &a, const std::vector<XtfPing> &b,
                             int channels, long long size)
{
    check(a.size() == b.size(), "memory and file list different pings");
    for (size_t i = 0; i < a.size(); i++) {
        const XtfPing &g = a[i];
        check(g.offset == b[i].offset && g.port.samplesOffset == b[i].port.samplesOffset &&
                  g.stbd.samplesOffset == b[i].stbd.samplesOffset &&
                  g.port.numSamples == b[i].port.numSamples,
              "memory and file differ on a ping");
        check(g.offset + g.length <= size, "a ping past the end of the file");
        check(i == 0 || g.offset >= a[i - 1].offset + a[i - 1].length, "pings out of order");
        check(g.altitudeOffset == g.offset + XTF_OFF_ALTITUDE, "altitude offset");
        check_channel(g, g.port, channels);
        check_channel(g, g.stbd, channels);
    }
}

// The survey of the pair: its probe agrees with the walk, a screen from
// ping `first` shows the pings the walk found there (every pixel black or
// grey, the rows one a shown ping), and a zoom rectangle across the track
// reads only within the file.
FUZZ_CHECKS void check_survey(int fd, XtfPair pair, long long first, long long all,
                              int endStatus, long long fileSize)
{
    SurveyProbe probe = probe_xtf_survey(fd, pair);
    if (probe.status != PROBE_OK) {
        check(!probe.message.empty(), "a survey refused without a message");
        return;
    }
    check(all > 0, "a survey probed without a ping");
    const SurveyLayout &l = probe.layout;
    check(l.datasize > 0 && (l.bitsPerPixel == 8 || l.bitsPerPixel == 16), "survey layout");
    GreySettings show;
    show.black = 7;
    std::vector<unsigned char> display(512 * 512, 0);
    std::vector<XtfPing> rows;
    XtfScreenResult r =
        read_xtf_screen(l, first, show, (first & 1) != 0, display.data(), &rows, nullptr, nullptr);
    long long expected = first >= all ? 0 : std::min<long long>(r.records, all - first);
    check(r.pingsRead == expected, "a screen holds other pings than the walk found");
    check((long long)r.dataRows == (expected + r.reducer - 1) / r.reducer &&
              rows.size() == (size_t)r.dataRows,
          "a screen's rows");
    check(r.ended.status == (expected == r.records ? XTF_OK : endStatus),
          "a screen ends otherwise than the walk");
    for (unsigned char p : display)
        check(p == show.black || p >= 192, "a pixel neither black nor grey");
    for (const XtfPing &g : rows)
        check(g.offset + g.length <= fileSize, "a row's ping past the end of the file");

    ZoomGeometry g = zoom_geometry(250, 0, 262, 3, (int)std::min<long long>(first, 1 << 20),
                                   l.datasize, r.reducer);
    if (zoom_picture_fits(g.width, g.height) && (long long)g.width * g.height <= (1 << 20)) {
        std::vector<unsigned char> picture((size_t)g.width * g.height);
        check(build_zoom_image(fd, l, show, g, picture.data()) == 0, "a zoom read failed");
        for (unsigned char p : picture)
            check(p == show.black || p >= 192, "a zoom pixel neither black nor grey");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    unsigned pairChoice = in.u8();
    long long first = in.u16();
    int count = in.u16() % 2048;
    long long reachFirst = in.u16();
    in.skip_to(8);
    std::vector<unsigned char> file = exact_copy(in.rest(), (int)in.rest_size());
    const long long fileSize = (long long)file.size();
    int fd = file_of_bytes(file.data(), file.size());
    if (fd < 0)
        return 0;

    XtfBytes memory = xtf_bytes_of_memory(file.data(), fileSize);
    XtfBytes onDisk = xtf_bytes_of_file(fd);
    XtfFileHeader h, h2;
    XtfProblem p, p2;
    int status = xtf_read_header(&memory, &h, &p);
    check(xtf_read_header(&onDisk, &h2, &p2) == status, "memory and file read headers apart");
    check(xtf_looks_like(&memory) == (status == XTF_OK || status == XTF_TOO_MANY_CHANNELS),
          "the XTF test disagrees with the header reader");
    if (status != XTF_OK) {
        check(!xtf_message(p).empty(), "a refusal without a message");
        close(fd);
        return 0;
    }
    check(h.firstPacket == h2.firstPacket && h.channels.size() == h2.channels.size(),
          "memory and file find different headers");
    check(h.firstPacket >= XTF_HEADER_BLOCK && h.firstPacket % XTF_HEADER_BLOCK == 0 &&
              h.firstPacket < fileSize,
          "first packet");

    std::vector<XtfPair> pairs = xtf_side_scan_pairs(h);
    for (const XtfPair &q : pairs) {
        check(h.channels[(size_t)q.port].typeOfChannel == XTF_CHANNEL_PORT &&
                  h.channels[(size_t)q.stbd].typeOfChannel == XTF_CHANNEL_STBD,
              "a pair is not a port and a starboard channel");
        check(!xtf_pair_label(h, q).empty(), "a pair without a label");
    }
    if (pairs.empty()) {
        close(fd);
        return 0;
    }
    XtfPair pair = pairs[pairChoice % pairs.size()];
    XtfProblem refusal;
    if (xtf_check_pair(h, pair, &refusal) != XTF_OK)
        check(!xtf_message(refusal).empty(), "a pair refused without a message");

    // The pair is walked whether or not it could be shown: the walk must
    // hold for any descriptions.
    XtfIndex a, b;
    xtf_index_start(&a, std::move(memory), h, pair);
    xtf_index_start(&b, std::move(onDisk), h, pair);
    bool reachedA = xtf_index_reach(&a, reachFirst, nullptr, nullptr);
    bool reachedB = xtf_index_reach(&b, reachFirst, nullptr, nullptr);
    check(reachedA == reachedB && a.known == b.known, "memory and file reach apart");

    std::vector<XtfPing> pa, pb;
    xtf_index_pings(&a, first, count, &pa, nullptr, nullptr);
    xtf_index_pings(&b, first, count, &pb, nullptr, nullptr);
    check_pings(pa, pb, (int)h.channels.size(), fileSize);

    long long all = xtf_index_count(&a, nullptr, nullptr);
    check(xtf_index_count(&b, nullptr, nullptr) == all, "memory and file count apart");
    check(a.complete && a.ended.status == b.ended.status && a.ended.offset == b.ended.offset,
          "memory and file end apart");
    check(a.ended.pingsBefore == all, "pings before the end");
    check((long long)a.marks.size() == (all + XTF_INDEX_STRIDE - 1) / XTF_INDEX_STRIDE,
          "one mark per 256 pings");
    check((a.ended.status == XTF_END) == (all > 0 && a.ended.offset == fileSize),
          "a clean end is the end of the file");
    if (a.ended.status != XTF_END)
        check(!xtf_message(a.ended).empty(), "a fault without a message");
    long long expected = first >= all ? 0 : std::min<long long>(count, all - first);
    check((long long)pa.size() == expected, "a window lists the wrong number of pings");

    // The default shift of the listed pings' 16-bit samples.
    XtfShiftTally t;
    for (const XtfPing &g : pa) {
        for (const XtfChannelData *c : {&g.port, &g.stbd}) {
            if (c->bytesPerSample != 2)
                continue;
            int n = (int)std::min<uint32_t>(c->numSamples, 4096);
            xtf_tally_words(&t, file.data() + c->samplesOffset, n, 1, c->unipolar);
        }
    }
    int s = xtf_default_shift(t);
    check(s >= 0 && s <= 16, "default shift out of range");

    check_survey(fd, pair, first, all, a.ended.status, fileSize);
    close(fd);
    return 0;
}
