// An XTF file as the open survey: its layout (SurveyLayout) for one
// side-scan pair, with the pings found by walking the file's packets as far
// as they are asked for. Nothing here touches the X server.
//
// The layout of an XTF survey:
// - ping n is the n-th sonar packet holding both channels of the pair;
// - datasize is 2N, N the port NumSamples of ping 0, so that the screen
//   rule gives the reducer and pad of every screen of the file;
// - a ping's shown row is its port samples (outer port edge in to the
//   track) followed by its starboard samples (track out to the edge), so
//   the layout's sides are PortFirst; each side has its own place in the
//   packet, sample count and polarity (PingSides);
// - samples are 8 or 16 bits (bitsPerPixel); 4-byte samples are refused.
//
// The index keeps the offset of every 256th ping walked so far and the
// records of 256 pings around the last one asked for, so its memory stays
// flat in the file's size.
#ifndef QUORVIN_SONARFILE_XTFSURVEY_H
#define QUORVIN_SONARFILE_XTFSURVEY_H

#include <vector>

#include "sonarfile/layout.h"
#include "sonarfile/xtf.h"

class XtfPingIndex : public PingIndex {
public:
    XtfPingIndex(XtfBytes bytes, const XtfFileHeader &h, XtfPair pair);

    long long pings() const override;
    bool holds(long long n) const override;
    long long header_at(long long n) const override;
    long long samples_at(long long n) const override;
    int samples_in(long long n) const override;
    PingSides sides(long long n) const override;

    const XtfFileHeader &header() const { return index_.header; }
    XtfPair pair() const { return index_.pair; }

    // Ping n's record, walking up to it; null when the file does not hold
    // it. Good until the next question to the index.
    const XtfPing *ping(long long n) const;

    // Walks on until ping n is known or the walk ends, telling `progress`
    // (may be null) now and then; true when the file holds ping n.
    bool reach(long long n, XtfProgress progress, void *context) const;

    // Pings found so far, and why the walk stopped when it has (status
    // XTF_OK while it has not).
    long long known() const { return index_.known; }
    XtfProblem ended() const;

    // Steps from the packet at *offset, which is where ping n (or the
    // packets before it) starts, to just after ping n: XTF_OK with *ping
    // filled when given, or XTF_END or a fault (problem->pingsBefore = n).
    // A step at the end of the part walked so far walks the index on too.
    int step(long long n, long long *offset, XtfPing *ping, XtfProblem *problem) const;

    // Where the walk to ping n starts: the kept offset of the 256th ping
    // at or before it, and that ping's number. n must be held.
    long long mark_before(long long n, long long *markPing) const;

    // The bytes of the file, for reading samples.
    XtfBytes &bytes() const { return index_.bytes; }

    // Forgets the bytes read from the file and the ping records kept, so
    // that every later question reads the file as it is now: for after the
    // program itself has written into it (an altitude write-back, an undo
    // or a roll-back). The kept offsets of pings and how far the walk has
    // gone stay, as those writes change bytes in place and never a
    // packet's length.
    void forget_read() const;

private:
    mutable XtfIndex index_;
    mutable std::vector<XtfPing> cache_;  // pings cacheFirst_ on
    mutable long long cacheFirst_ = -1;
};

// Probes the open file fd as an XTF survey of `pair` (port < 0: the file's
// first pair): reads the file header, checks the pair, and walks to the
// first ping for its sample count. PROBE_OK with the layout, or
// PROBE_WRONG_TYPE (not an XTF file), or PROBE_REFUSED with the sentence in
// message (a damaged header, no pair, 4-byte samples, no ping). The file
// position is not used or moved; the layout's index reads fd with pread.
SurveyProbe probe_xtf_survey(int fd, XtfPair pair);

// The XTF index of a layout, null when it is not an XTF survey.
const XtfPingIndex *xtf_index_of(const SurveyLayout &l);

// The program has written into the survey of layout `l`: when it is an
// XTF survey, its index forgets what it read (forget_read). Called after
// every write into the open survey, before anything of it is read again.
void xtf_survey_written(const SurveyLayout &l);

#endif
