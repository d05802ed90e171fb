// The XTF screen from the bytes, the slow obvious way.
#include "xtf_reference.h"

#include <cstdint>
#include <cstdlib>

namespace {

using Bytes = std::vector<unsigned char>;

// Samples and header fields are stored low byte first. Nothing checks the range here, so callers
// must know that both bytes lie inside the file.
unsigned u16(const Bytes &b, long long at)
{
    return b[(size_t)at] | (b[(size_t)at + 1] << 8);
}

uint32_t u32(const Bytes &b, long long at)
{
    return u16(b, at) | ((uint32_t)u16(b, at + 2) << 16);
}

// Where channel description i lies in the file header.
long long description_at(int i)
{
    // The first six descriptions fill the 1024-byte file header exactly, as 256 + 6 x 128 = 1024.
    // Later ones go eight to a 1024-byte block, so description 6 lies at 1024 and description 14
    // at 2048.
    if (i < 6)
        return 256 + 128LL * i;
    return 1024LL * (1 + (i - 6) / 8) + 128LL * ((i - 6) % 8);
}

// The sizes every screen of the file keeps: those of ping 0.
struct Rule {
    // A reducer of 0 means there are no pings, and callers test it before using the rest.
    long long datasize, reducer, pad;
};

Rule rule_of(const std::vector<XtfRefPing> &pings)
{
    Rule r{0, 0, 0};
    if (pings.empty())
        return r;
    r.datasize = 2 * pings[0].side[0].count;
    // Rounded up so that the row fits in 512 columns: a datasize of 1200 gives reducer 3, 400
    // columns and a pad of 56 on each side.
    r.reducer = (r.datasize + 511) / 512;
    r.pad = (512 - r.datasize / r.reducer) / 2;
    return r;
}

// Sample k of a ping's row (port then starboard); false past the row.
bool row_value(const Bytes &file, const XtfRefPing &p, long long k, unsigned *v)
{
    if (k < p.side[0].count) {
        *v = xtf_ref_value(file, p.side[0], k);
        return true;
    }
    // From here k counts from the first starboard sample.
    k -= p.side[0].count;
    if (k < p.side[1].count) {
        *v = xtf_ref_value(file, p.side[1], k);
        return true;
    }
    return false;
}

}  // namespace

std::vector<XtfRefPing> xtf_ref_pings(const Bytes &file, int port, int stbd)
{
    std::vector<XtfRefPing> pings;
    long long first = 1024;
    // The headers end on a 1024-byte boundary, so the first packet is looked for only at those
    // steps.
    while (first + 2 <= (long long)file.size() && u16(file, first) != 0xFACE)
        first += 1024;
    int described = u16(file, 166) + u16(file, 168);
    long long at = first;
    const long long size = (long long)file.size();
    // 14 bytes reach just past the packet's length field at offset 10.
    while (at + 14 <= size && u16(file, at) == 0xFACE) {
        long long len = u32(file, at + 10);
        // A length under 14 could also leave the walk standing still. Pings gathered so far are
        // kept.
        if (len < 14 || len > size - at)
            break;
        if (file[(size_t)at + 2] == 0) {
            if (len < 256)
                break;
            int chans = u16(file, at + 4);
            long long pos = at + 256;
            XtfRefPing ping;
            ping.offset = at;
            bool found[2] = {false, false};
            bool damaged = false;
            // Channels after the second of the pair are not looked at, so a fault in them does not
            // end the walk.
            for (int c = 0; c < chans && !(found[0] && found[1]); c++) {
                if (pos + 64 > at + len) {
                    damaged = true;
                    break;
                }
                int channel = u16(file, pos);
                if (channel >= described) {
                    damaged = true;
                    break;
                }
                long long d = description_at(channel);
                XtfRefSide s;
                s.at = pos + 64;
                s.count = u32(file, pos + 42);
                s.bytes = u16(file, d + 6);
                s.bipolar = u16(file, d + 4) == 0;
                // Worked out in 64 bits, so a huge sample count cannot wrap round and pass.
                if (s.at + s.count * s.bytes > at + len) {
                    damaged = true;
                    break;
                }
                // The first channel of each index counts; a repeat is stepped over.
                if (channel == port && !found[0]) {
                    ping.side[0] = s;
                    found[0] = true;
                } else if (channel == stbd && !found[1]) {
                    ping.side[1] = s;
                    found[1] = true;
                }
                pos = s.at + s.count * s.bytes;
            }
            if (damaged)
                break;
            // An intact packet without both channels gives no ping, and the walk goes on.
            if (found[0] && found[1])
                pings.push_back(ping);
        }
        at += len;
    }
    return pings;
}

unsigned xtf_ref_value(const Bytes &file, const XtfRefSide &s, long long k)
{
    long long at = s.at + k * s.bytes;
    if (s.bytes == 1)
        return file[(size_t)at];
    unsigned raw = u16(file, at);
    // Widened to int first, so -32768 gives 32768.
    if (s.bipolar)
        return (unsigned)std::abs((int)(int16_t)raw);
    return raw;
}

std::vector<unsigned char> xtf_ref_screen(const Bytes &file, const std::vector<XtfRefPing> &pings,
                                          long long first, int portShift, int stbdShift,
                                          unsigned char black, int *rows)
{
    std::vector<unsigned char> screen(512 * 512, black);
    Rule r = rule_of(pings);
    *rows = 0;
    if (r.reducer == 0)
        return screen;
    for (int z = 0; z < 512; z++) {
        // With reducer 4 and first 37, row 2 shows ping 45.
        long long n = first + z * r.reducer;
        if (n < 0 || n >= (long long)pings.size())
            break;
        const XtfRefPing &p = pings[(size_t)n];
        ++*rows;
        for (int j = r.pad; j < 512 - r.pad; j++) {
            unsigned v;
            // A row shorter than ping 0's leaves its last columns black.
            if (!row_value(file, p, (j - r.pad) * r.reducer, &v))
                continue;
            if (p.side[0].bytes == 2) {
                // The screen half picks the shift, not the sample's side, which can differ once
                // the range changes.
                v >>= j < 256 ? portShift : stbdShift;
                if (v > 255)
                    v = 255;
            }
            // Levels 0 to 255 go to cells 192 to 255; 128 gives 223.
            screen[(size_t)z * 512 + j] = (unsigned char)(192 + v * 63 / 255);
        }
    }
    return screen;
}

void xtf_ref_default_shifts(const Bytes &file, const std::vector<XtfRefPing> &pings,
                            long long first, int *portShift, int *stbdShift)
{
    Rule r = rule_of(pings);
    std::vector<unsigned> half[2];
    for (int z = 0; z < 512 && r.reducer > 0; z++) {
        long long n = first + z * r.reducer;
        if (n < 0 || n >= (long long)pings.size())
            break;
        for (int j = r.pad; j < 512 - r.pad; j++) {
            unsigned v;
            // Only samples that land on a column are counted, the same ones the screen shows.
            if (row_value(file, pings[(size_t)n], (j - r.pad) * r.reducer, &v))
                half[j < 256 ? 0 : 1].push_back(v);
        }
    }
    int *out[2] = {portShift, stbdShift};
    for (int h = 0; h < 2; h++) {
        *out[h] = 16;
        for (int s = 0; s <= 16; s++) {
            size_t over = 0;
            for (unsigned v : half[h])
                over += (v >> s) > 255;
            // In whole numbers, 0.5 % is one in 200: 1000 samples allow 5 above 255, but not 6.
            if (over * 200 <= half[h].size()) {
                *out[h] = s;
                break;
            }
        }
        if (half[h].empty())
            *out[h] = 0;
    }
}
