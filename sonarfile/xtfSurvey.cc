// An XTF file as the open survey: its layout and the index behind it.
#include "sonarfile/xtfSurvey.h"

#include <cmath>
#include <memory>

#include "sonarfile/records.h"

namespace {

// The largest sample count of a side kept to: a row of 2N samples must
// stay far inside an int for the screen rule and the zoom's arithmetic.
constexpr long long kMaxSideSamples = 1LL << 28;

}  // namespace

XtfPingIndex::XtfPingIndex(XtfBytes bytes, const XtfFileHeader &h, XtfPair pair)
{
    xtf_index_start(&index_, std::move(bytes), h, pair);
}

long long XtfPingIndex::pings() const
{
    return xtf_index_count(&index_, nullptr, nullptr);
}

bool XtfPingIndex::reach(long long n, XtfProgress progress, void *context) const
{
    return xtf_index_reach(&index_, n, progress, context);
}

bool XtfPingIndex::holds(long long n) const
{
    return n >= 0 && reach(n, nullptr, nullptr);
}

XtfProblem XtfPingIndex::ended() const
{
    return index_.complete ? index_.ended : XtfProblem();
}

const XtfPing *XtfPingIndex::ping(long long n) const
{
    if (n < 0)
        return nullptr;
    if (cacheFirst_ >= 0 && n >= cacheFirst_ && n < cacheFirst_ + (long long)cache_.size())
        return &cache_[(size_t)(n - cacheFirst_)];
    if (!holds(n))
        return nullptr;
    // The 256 pings from the kept offset at or before n: the questions
    // about a screen or a zoom rectangle go ping by ping, so one walk
    // answers a run of them.
    long long first = n / XTF_INDEX_STRIDE * XTF_INDEX_STRIDE;
    xtf_index_pings(&index_, first, XTF_INDEX_STRIDE, &cache_, nullptr, nullptr);
    cacheFirst_ = first;
    if (n - first >= (long long)cache_.size()) {
        cacheFirst_ = -1;  // the file changed under the index
        cache_.clear();
        return nullptr;
    }
    return &cache_[(size_t)(n - first)];
}

void XtfPingIndex::forget_read() const
{
    xtf_bytes_forget(&index_.bytes);
    cache_.clear();
    cacheFirst_ = -1;
}

long long XtfPingIndex::header_at(long long n) const
{
    const XtfPing *p = ping(n);
    return p ? p->offset : 0;
}

long long XtfPingIndex::samples_at(long long n) const
{
    const XtfPing *p = ping(n);
    return p ? p->port.samplesOffset : 0;
}

int XtfPingIndex::samples_in(long long n) const
{
    const XtfPing *p = ping(n);
    if (!p)
        return 0;
    long long total = (long long)p->port.numSamples + p->stbd.numSamples;
    return (int)std::min<long long>(total, 2 * kMaxSideSamples);
}

PingSides XtfPingIndex::sides(long long n) const
{
    PingSides s;
    const XtfPing *p = ping(n);
    if (!p)
        return s;
    const XtfChannelData *side[2] = {&p->port, &p->stbd};
    for (int k = 0; k < 2; k++) {
        s.at[k] = side[k]->samplesOffset;
        s.count[k] = std::min<long long>(side[k]->numSamples, kMaxSideSamples);
        s.bipolar[k] = !side[k]->unipolar;
    }
    return s;
}

long long XtfPingIndex::mark_before(long long n, long long *markPing) const
{
    size_t k = (size_t)(n / XTF_INDEX_STRIDE);
    *markPing = (long long)k * XTF_INDEX_STRIDE;
    return index_.marks[k];
}

int XtfPingIndex::step(long long n, long long *offset, XtfPing *ping, XtfProblem *problem) const
{
    XtfIndex &x = index_;
    const bool atFrontier = n == x.known && *offset == x.frontier;
    if (atFrontier && x.complete) {
        *problem = x.ended;
        return problem->status;
    }
    long long found = 0;
    int status = xtf_next_ping(&x.bytes, x.header, x.pair, offset, &found, ping, problem);
    if (status == XTF_END) {
        *problem = XtfProblem();
        problem->status = n == 0 ? XTF_NO_PINGS : XTF_END;
        problem->offset = *offset;
    }
    if (status != XTF_OK)
        problem->pingsBefore = n;
    if (!atFrontier)
        return status;
    // The walk went past the part of the file the index knows: it knows
    // this ping now, or why the file ends here.
    if (status != XTF_OK) {
        x.complete = true;
        x.ended = *problem;
        return problem->status;
    }
    if (x.known % XTF_INDEX_STRIDE == 0)
        x.marks.push_back(found);
    x.known++;
    x.frontier = *offset;
    return XTF_OK;
}

SurveyProbe probe_xtf_survey(int fd, XtfPair pair)
{
    SurveyProbe p;
    p.layout.fileType = FT_XTF;
    XtfBytes bytes = xtf_bytes_of_file(fd);
    XtfFileHeader h;
    XtfProblem problem;
    int status = xtf_read_header(&bytes, &h, &problem);
    if (status == XTF_NOT_XTF) {
        p.status = PROBE_WRONG_TYPE;
        p.message = xtf_message(problem);
        return p;
    }
    if (status == XTF_OK && pair.port < 0) {
        std::vector<XtfPair> pairs = xtf_side_scan_pairs(h);
        if (!pairs.empty())
            pair = pairs[0];
    }
    if (status == XTF_OK)
        status = xtf_check_pair(h, pair, &problem);
    if (status != XTF_OK) {
        p.status = PROBE_REFUSED;
        p.message = xtf_message(problem);
        return p;
    }
    auto index = std::make_shared<XtfPingIndex>(std::move(bytes), h, pair);
    const XtfPing *first = index->ping(0);
    if (first == nullptr) {
        p.status = PROBE_REFUSED;
        p.message = xtf_message(index->ended());
        return p;
    }
    long long n = first->port.numSamples;
    if (n <= 0 || n > kMaxSideSamples) {
        p.status = PROBE_REFUSED;
        p.message = n <= 0 ? "XTF file's first ping holds no port samples: the screen's "
                             "width cannot be set from it."
                           : "XTF file's first ping holds too many samples to be shown.";
        return p;
    }
    SurveyLayout &l = p.layout;
    l.fileHeaderSize = h.firstPacket;
    l.datasize = (int)(2 * n);
    l.bitsPerPixel = 8 * first->port.bytesPerSample;
    l.sides = SideOrder::PortFirst;
    // The across-track extent of the samples: both channels' slant ranges.
    double swath = (double)first->port.slantRange + (double)first->stbd.slantRange;
    l.swath_width = std::isfinite(swath) && swath > 0 && swath < 1e9 ? (int)std::lround(swath) : 0;
    l.index = index;
    p.status = PROBE_OK;
    return p;
}

const XtfPingIndex *xtf_index_of(const SurveyLayout &l)
{
    return dynamic_cast<const XtfPingIndex *>(l.index.get());
}

void xtf_survey_written(const SurveyLayout &l)
{
    if (const XtfPingIndex *index = xtf_index_of(l))
        index->forget_read();
}
