// One description of the open survey: where its pings lie and what their
// samples are. Header probing returns it, and every reader of the survey
// takes it (the screen reader, the zoom, equalization, feature removal).
// Nothing here needs a display.
//
// The questions every reader asks are answered here and only here: how
// many pings the file holds, where ping n's header and samples lie, how
// many samples a ping has and how many bytes a sample, and which half of
// a ping's samples is which side.
//
// The four present types keep their pings in records of one size after a
// file header (fixed records): ping n starts at byte fileHeaderSize +
// n x scansize and its samples headsize bytes later. Those answers are
// plain arithmetic on the fields below, written inline so that the screen
// reader can read close-together records in large blocks. A type whose
// pings are packets of varying size (found by walking the file, each with
// its own sample count) gives its answers through a PingIndex instead,
// which its probe builds.
#ifndef QUORVIN_SONARFILE_LAYOUT_H
#define QUORVIN_SONARFILE_LAYOUT_H

#include <memory>
#include <string>

#include "sonarfile/codes.h"

// Where one ping's samples lie, as they are shown from left to right:
// the half shown left of the track, then the other. Each half has its own
// place in the file, sample count and polarity (a 64-byte channel header
// may lie between them, and the halves may come in either order in the
// file). Samples of a half run in file order.
struct PingSides {
    long long at[2] = {0, 0};     // byte of the half's first sample
    long long count[2] = {0, 0};  // samples of the half
    bool bipolar[2] = {false, false};  // signed samples: shown by magnitude
};

// Where the pings of a file of varying-size pings lie. Ping numbers count
// from 0 in file order. The index finds pings as far as it is asked (a
// question about ping n may walk the file up to it), so none of its
// questions needs the whole file walked except pings().
class PingIndex {
public:
    virtual ~PingIndex() = default;
    // Pings the file holds whole (walks the whole file).
    virtual long long pings() const = 0;
    // Whether the file holds ping n whole (walks up to it at most).
    virtual bool holds(long long n) const = 0;
    // Byte of the file where ping n's header starts; n must be held.
    virtual long long header_at(long long n) const = 0;
    // Byte of the file where ping n's first shown sample starts; n held.
    virtual long long samples_at(long long n) const = 0;
    // Samples of ping n, both sides; n held.
    virtual int samples_in(long long n) const = 0;
    // Where each side's samples of ping n lie; n held.
    virtual PingSides sides(long long n) const = 0;
};

// Which half of a ping's samples comes first in the file, and so is shown
// left of the track.
enum class SideOrder {
    StarboardFirst,  // TALVEN, QMIPS (channel 1 starboard), RASTER, undefined
    PortFirst,       // port half from the outer edge in, then starboard out
};

struct SurveyLayout {
    int fileType = FT_NONE;        // FT_ code of the type that was probed
    long long fileHeaderSize = 0;  // bytes before ping 0
    int scansize = 0;              // fixed records: bytes of one ping record
    int headsize = 0;              // bytes of per-ping header before the samples
    int datasize = 0;              // samples per ping, both sides
    int bitsPerPixel = 0;          // 8 or 16 (QMIPS: as its header states)
    int numImageryChannels = 0;    // QMIPS: channels per ping, as stated
    int pixelsPerChannel = 0;      // QMIPS: samples per channel, as stated
    int swath_width = 0;           // TALVEN: the first header's swath width, metres
    SideOrder sides = SideOrder::StarboardFirst;
    // Null for fixed records; else where each ping lies.
    std::shared_ptr<const PingIndex> index;

    // Whether the pings are records of scansize bytes back to back.
    bool fixed_records() const { return !index; }

    // Bytes of one sample: 2 for 16-bit samples, else 1.
    int sample_bytes() const { return bitsPerPixel == 16 ? 2 : 1; }

    // Pings a file of fileSize bytes holds whole (0 when it holds none).
    long long ping_count(long long fileSize) const
    {
        if (index)
            return index->pings();
        if (scansize <= 0 || fileSize <= fileHeaderSize)
            return 0;
        return (fileSize - fileHeaderSize) / scansize;
    }

    // Byte of the file where ping n (its header) starts.
    long long ping_at(long long n) const
    {
        return index ? index->header_at(n) : fileHeaderSize + n * (long long)scansize;
    }

    // Byte of the file where ping n's samples start.
    long long samples_at(long long n) const
    {
        return index ? index->samples_at(n)
                     : fileHeaderSize + n * (long long)scansize + headsize;
    }

    // Samples of ping n, both sides.
    int samples_in(long long n) const { return index ? index->samples_in(n) : datasize; }

    // Whether the file holds ping n whole (n from 0); for fixed records,
    // in a file of fileSize bytes.
    bool holds_ping(long long n, long long fileSize) const
    {
        if (n < 0)
            return false;
        return index ? index->holds(n) : n < ping_count(fileSize);
    }

    // Where each half of ping n's samples lies, left half first. Fixed
    // records hold datasize samples back to back, the halves datasize / 2
    // and the rest.
    PingSides sides_of(long long n) const
    {
        if (index)
            return index->sides(n);
        PingSides s;
        s.at[0] = samples_at(n);
        s.count[0] = datasize / 2;
        s.at[1] = s.at[0] + s.count[0] * sample_bytes();
        s.count[1] = datasize - s.count[0];
        return s;
    }

    // The bit shift of 16-bit samples in the first and the second half of
    // a ping's samples, given the shifts of the two sides.
    int first_half_shift(int portShift, int stbdShift) const
    {
        return sides == SideOrder::PortFirst ? portShift : stbdShift;
    }
    int second_half_shift(int portShift, int stbdShift) const
    {
        return sides == SideOrder::PortFirst ? stbdShift : portShift;
    }
};

// The layout of fixed records of these sizes (every other field as a
// fresh layout has it; the fields in the order SurveyLayout declares them).
inline SurveyLayout record_layout(int fileType, long long fileHeaderSize, int scansize,
                                  int headsize, int datasize, int bitsPerPixel)
{
    return SurveyLayout{fileType, fileHeaderSize, scansize, headsize, datasize, bitsPerPixel,
                        0, 0, 0, SideOrder::StarboardFirst, nullptr};
}

// What probing a survey found: a status of ProbeStatus (sonarfile/records.h)
// and the layout, which is whole for PROBE_OK and holds what the header
// told for the other statuses: for PROBE_NEEDS_SCANSIZE the record size it
// stated (the scan-size dialog's pre-fill), for PROBE_NEEDS_SWATH every
// size but the swath width, for QMIPS refusals the channel counts and
// sample size as stated.
struct SurveyProbe {
    int status = 0;
    SurveyLayout layout;
    std::string report;   // QMIPS: the twelve diagnostic lines, else empty
    std::string message;  // PROBE_REFUSED: the sentence saying why
};

// Probes the survey open on fd as a file of fileType (an FT_ code). TALVEN
// reads its first ping header from byte 0; QMIPS its header (or a preamble
// and its header) and RASTER its image header from byte `at`, where the
// file stands. The undefined type reads nothing and asks for its sizes
// (PROBE_NEEDS_SCANSIZE); so does a type without a probe. The file
// position is not used or moved.
SurveyProbe probe_survey(int fd, int fileType, long long at);

// The layout of a file of fileType whose record sizes were typed in (the
// scan-size dialog): 8-bit samples, datasize = scansize - headsize, the
// swath width as given. Returns the status of check_record_sizes for a
// file of fileSize bytes (< 0: unknown).
int typed_survey_layout(int fileType, int fileHeaderSize, int scansize, int headsize,
                        int swath_width, long long fileSize, SurveyLayout *out);

#endif
