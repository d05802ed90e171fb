// XTF reading: the file header and its channel descriptions, the side-scan
// pairs, pings found among other packets, the ping index, damaged files,
// and the grey rule and default shift of 16-bit samples. Files come from
// the writer, whose own plan of the packets (sonar_xtf_packets) and the
// test's own slow walk over the bytes are the independent answers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "sonarfile/fixtures.h"
#include "sonarfile/xtf.h"
#include "tools/mkfile/sonarwriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes of the XTF file the options describe.
Bytes xtf_bytes(const SonarFileOptions &o, const char *name = "survey.xtf")
{
    TempDir dir;
    std::string path = dir.file(name);
    std::string error;
    EXPECT_EQ(write_xtf(path.c_str(), o, &error), 0) << error;
    return read_all(path);
}

uint32_t u32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
unsigned u16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }
void set_u16(Bytes &b, size_t at, unsigned v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}
void set_u32(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = (unsigned char)(v >> (8 * k));
}

// The slow obvious walk: every packet's offset, kind and length, hopping
// from the given first packet by the lengths, until the end of the bytes.
struct SeenPacket {
    long long offset;
    unsigned type;
    uint32_t length;
};
std::vector<SeenPacket> walk(const Bytes &b, size_t first)
{
    std::vector<SeenPacket> v;
    size_t at = first;
    while (at + 14 <= b.size() && u16(b, at) == 0xFACE) {
        uint32_t len = u32(b, at + 10);
        if (len < 14 || len > b.size() - at)
            break;
        v.push_back({(long long)at, b[at + 2], len});
        at += len;
    }
    return v;
}

// A small survey with everything real files mix in: two pairs, a
// sub-bottom channel, navigation, attitude and notes, padding, a range
// change, extra descriptions (a 2048-byte header), positions from ping 3.
SonarFileOptions busy_survey()
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 700;
    o.samples = 256;
    o.bitsPerPixel = 16;
    o.xtfBipolar = true;
    o.xtfPairs = 2;
    o.xtfSubbottom = true;
    o.xtfPadding = 10;
    o.xtfRangeChangeAt = 400;
    o.xtfSamplesAfter = 384;
    o.xtfExtraChannels = 3;
    o.xtfNoteEvery = 5.0;
    o.xtfFixAt = 3;
    o.seed = 5;
    return o;
}

XtfIndex index_of(const Bytes &b, XtfPair pair = XtfPair{0, 1})
{
    XtfBytes bytes = xtf_bytes_of_memory(b.data(), (long long)b.size());
    XtfFileHeader h;
    XtfProblem p;
    EXPECT_EQ(xtf_read_header(&bytes, &h, &p), XTF_OK) << xtf_message(p);
    XtfIndex index;
    xtf_index_start(&index, bytes, h, pair);
    return index;
}

// ---------------------------------------------------------------------------
// The file header.

TEST(XtfHeader, ReadsTheFieldsAndEveryChannelDescription)
{
    SonarFileOptions o = busy_survey();
    Bytes b = xtf_bytes(o);
    XtfBytes bytes = xtf_bytes_of_memory(b.data(), (long long)b.size());
    XtfFileHeader h;
    XtfProblem p;
    ASSERT_EQ(xtf_read_header(&bytes, &h, &p), XTF_OK) << xtf_message(p);
    // 4 side-scan + 1 sub-bottom + 3 bathymetry = 8 descriptions: two blocks.
    EXPECT_EQ(h.firstPacket, 2048);
    EXPECT_EQ(h.sonarChannels, 5);
    EXPECT_EQ(h.bathymetryChannels, 3);
    ASSERT_EQ(h.channels.size(), 8u);
    EXPECT_EQ(h.navUnits, XTF_NAV_DEGREES);
    EXPECT_EQ(h.thisFileName, "survey.xtf");
    const int types[8] = {1, 2, 1, 2, 0, 3, 3, 3};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(h.channels[i].typeOfChannel, types[i]) << "channel " << i;
    EXPECT_EQ(h.channels[2].name, "PORT 400kHz");
    EXPECT_EQ(h.channels[3].frequency, 400.0f);
    EXPECT_FALSE(h.channels[0].unipolar);
    EXPECT_EQ(h.channels[1].bytesPerSample, 2);
    // Descriptions 6 and 7 lie in the second block, from byte 1024.
    EXPECT_EQ(h.channels[7].name, "BATHY 3");
    EXPECT_EQ(std::string((const char *)&b[1024 + 128 + 12]), "BATHY 3");
    EXPECT_TRUE(xtf_looks_like(&bytes));

    o = SonarFileOptions();
    o.fileType = FT_XTF;
    o.pings = 3;
    o.xtfDegrees = false;
    b = xtf_bytes(o);
    bytes = xtf_bytes_of_memory(b.data(), (long long)b.size());
    ASSERT_EQ(xtf_read_header(&bytes, &h, &p), XTF_OK);
    EXPECT_EQ(h.firstPacket, 1024);
    EXPECT_EQ(h.navUnits, XTF_NAV_METRES);
    EXPECT_EQ(h.channels.size(), 2u);
}

// More than 6 descriptions need a second block; the first packet is found
// at the first block boundary that starts with the magic, and a count of
// descriptions the header has no room for is refused.
TEST(XtfHeader, FirstPacketAndRoomForDescriptions)
{
    struct Case {
        int extra;          // bathymetry descriptions beside the 2 side-scan ones
        int headerBytes;    // as written
        int claimSonar;     // NumberOfSonarChannels stored over it (-1: keep)
        int status;
    } cases[] = {
        {0, 1024, -1, XTF_OK},
        {4, 1024, -1, XTF_OK},                  // exactly 6 fit the first block
        {5, 2048, -1, XTF_OK},                  // 7: a second block
        {12, 2048, -1, XTF_OK},                 // 14 = 6 + 8
        {13, 3072, -1, XTF_OK},                 // 15: a third block
        {0, 1024, 7, XTF_TOO_MANY_CHANNELS},    // claims 7 in one block
        {12, 2048, 3, XTF_TOO_MANY_CHANNELS},   // 3 + 12 = 15 > 14
        {12, 2048, 1, XTF_OK},                  // fewer claimed than written
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("extra " + std::to_string(c.extra) + " claim " +
                     std::to_string(c.claimSonar));
        SonarFileOptions o;
        o.fileType = FT_XTF;
        o.pings = 4;
        o.samples = 64;
        o.xtfExtraChannels = c.extra;
        Bytes b = xtf_bytes(o);
        ASSERT_EQ(u16(b, c.headerBytes), 0xFACEu) << "the first packet is where expected";
        if (c.claimSonar >= 0)
            set_u16(b, 166, c.claimSonar);
        XtfBytes bytes = xtf_bytes_of_memory(b.data(), (long long)b.size());
        XtfFileHeader h;
        XtfProblem p;
        EXPECT_EQ(xtf_read_header(&bytes, &h, &p), c.status) << xtf_message(p);
        if (c.status == XTF_OK) {
            EXPECT_EQ(h.firstPacket, c.headerBytes);
            EXPECT_EQ((int)h.channels.size(), u16(b, 166) + u16(b, 168));
        } else {
            EXPECT_NE(xtf_message(p).find("holds the descriptions of only"), std::string::npos)
                << xtf_message(p);
        }
    }
}

// ---------------------------------------------------------------------------
// Pairs.

XtfFileHeader described(std::vector<std::pair<int, float>> channels)
{
    XtfFileHeader h;
    for (auto &c : channels) {
        XtfChannelInfo i;
        i.typeOfChannel = c.first;
        i.frequency = c.second;
        i.bytesPerSample = 2;
        h.channels.push_back(i);
    }
    return h;
}

TEST(XtfPairs, FirstPortAndStarboardThenByFrequency)
{
    const int S = XTF_CHANNEL_SUBBOTTOM, P = XTF_CHANNEL_PORT, B = XTF_CHANNEL_STBD;
    struct Case {
        std::vector<std::pair<int, float>> channels;
        std::vector<std::pair<int, int>> pairs;
    } cases[] = {
        {{{P, 100}, {B, 100}}, {{0, 1}}},
        {{{B, 100}, {P, 100}}, {{1, 0}}},
        {{{P, 100}, {B, 100}, {P, 400}, {B, 400}}, {{0, 1}, {2, 3}}},
        // The second port takes the starboard of its own frequency.
        {{{P, 100}, {P, 400}, {B, 100}, {B, 400}}, {{0, 2}, {1, 3}}},
        {{{S, 4}, {P, 400}, {P, 100}, {B, 100}, {B, 400}}, {{1, 3}, {2, 4}}},
        // No starboard of its frequency left: the first one left over.
        {{{P, 100}, {B, 100}, {P, 400}, {B, 300}}, {{0, 1}, {2, 3}}},
        // A port with no starboard left over makes no pair.
        {{{P, 100}, {B, 100}, {P, 400}}, {{0, 1}}},
        {{{P, 100}, {S, 4}}, {}},
        {{{B, 100}}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        XtfFileHeader h = described(c.channels);
        std::vector<XtfPair> got = xtf_side_scan_pairs(h);
        std::vector<std::pair<int, int>> seen;
        for (XtfPair p : got)
            seen.emplace_back(p.port, p.stbd);
        EXPECT_EQ(seen, c.pairs) << "case with " << c.channels.size() << " channels";
        for (XtfPair p : got)
            EXPECT_EQ(xtf_check_pair(h, p, nullptr), XTF_OK);
    }
}

TEST(XtfPairs, LabelsAndSampleSizes)
{
    XtfFileHeader h = described({{1, 100}, {2, 100}, {1, 400}, {2, 410}});
    h.channels[0].name = "PORT";
    h.channels[1].name = "STBD";
    EXPECT_EQ(xtf_pair_label(h, XtfPair{0, 1}), "PORT / STBD, 100 kHz");
    EXPECT_EQ(xtf_pair_label(h, XtfPair{2, 3}), "channel 2 400 kHz / channel 3 410 kHz");

    struct Case {
        int portBytes, stbdBytes, status;
    } cases[] = {
        {1, 1, XTF_OK},
        {2, 2, XTF_OK},
        {4, 4, XTF_FOUR_BYTE_SAMPLES},
        {2, 4, XTF_FOUR_BYTE_SAMPLES},
        {1, 2, XTF_MIXED_SAMPLE_SIZES},
        {3, 3, XTF_BAD_SAMPLE_SIZE},
        {2, 0, XTF_BAD_SAMPLE_SIZE},
    };
    for (const Case &c : cases) {
        h.channels[0].bytesPerSample = c.portBytes;
        h.channels[1].bytesPerSample = c.stbdBytes;
        XtfProblem p;
        EXPECT_EQ(xtf_check_pair(h, XtfPair{0, 1}, &p), c.status)
            << c.portBytes << " and " << c.stbdBytes << " bytes: " << xtf_message(p);
        if (c.status != XTF_OK) {
            EXPECT_FALSE(xtf_message(p).empty());
        }
    }
    // Pairs that are not a port and a starboard description.
    EXPECT_EQ(xtf_check_pair(h, XtfPair{1, 0}, nullptr), XTF_NO_PAIR);
    EXPECT_EQ(xtf_check_pair(h, XtfPair{0, 4}, nullptr), XTF_NO_PAIR);
    EXPECT_EQ(xtf_check_pair(h, XtfPair{-1, 1}, nullptr), XTF_NO_PAIR);
}

// ---------------------------------------------------------------------------
// Pings among other packets.

// Every ping found where the writer put it, with its channels' sample
// offsets and counts, the same through memory and through a file.
TEST(XtfPings, FoundAmongOtherPacketsWhereTheWriterPutThem)
{
    SonarFileOptions configs[4];
    configs[0].fileType = FT_XTF;
    configs[0].pings = 300;
    configs[0].samples = 128;
    configs[1] = busy_survey();
    configs[2] = busy_survey();
    configs[2].xtfAttitudeRate = 0;
    configs[2].xtfNavRate = 40;  // several navigation packets between pings
    configs[2].bitsPerPixel = 8;
    configs[2].xtfBipolar = false;
    configs[3] = configs[0];
    configs[3].xtfNavRate = configs[3].xtfAttitudeRate = configs[3].xtfNoteEvery = 0;
    for (const SonarFileOptions &o : configs) {
        TempDir dir;
        std::string path = dir.file("s.xtf");
        ASSERT_EQ(write_xtf(path.c_str(), o), 0);
        Bytes b = read_all(path);
        ASSERT_EQ((long long)b.size(), sonar_file_size(o));
        std::vector<XtfPlannedPacket> plan = sonar_xtf_packets(o);
        std::vector<SeenPacket> seen = walk(b, (size_t)sonar_file_header_size(o));
        ASSERT_EQ(seen.size(), plan.size());
        std::vector<long long> pingOffsets;
        for (size_t i = 0; i < plan.size(); i++) {
            EXPECT_EQ(seen[i].offset, plan[i].offset);
            EXPECT_EQ(seen[i].type, plan[i].headerType);
            if (plan[i].headerType == XTF_HEADER_SONAR)
                pingOffsets.push_back(plan[i].offset);
        }
        ASSERT_EQ((int)pingOffsets.size(), o.pings);

        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (int source = 0; source < 2; source++) {
            XtfBytes bytes = source == 0 ? xtf_bytes_of_memory(b.data(), (long long)b.size())
                                         : xtf_bytes_of_file(fd);
            XtfFileHeader h;
            ASSERT_EQ(xtf_read_header(&bytes, &h, nullptr), XTF_OK);
            XtfIndex index;
            xtf_index_start(&index, bytes, h, xtf_side_scan_pairs(h)[0]);
            std::vector<XtfPing> pings;
            xtf_index_pings(&index, 0, o.pings + 10, &pings, nullptr, nullptr);
            ASSERT_EQ((int)pings.size(), o.pings);
            EXPECT_TRUE(index.complete);
            EXPECT_EQ(index.ended.status, XTF_END);
            int bytesPer = o.bitsPerPixel / 8;
            for (int n = 0; n < o.pings; n++) {
                const XtfPing &g = pings[n];
                int samples = sonar_xtf_channel_samples(o, n);
                ASSERT_EQ(g.offset, pingOffsets[n]) << "ping " << n;
                EXPECT_EQ(g.port.numSamples, (uint32_t)samples);
                EXPECT_EQ(g.stbd.numSamples, (uint32_t)samples);
                EXPECT_EQ(g.port.samplesOffset, g.offset + 256 + 64);
                EXPECT_EQ(g.stbd.samplesOffset, g.offset + 256 + 64 + 64 + samples * bytesPer);
                EXPECT_EQ(g.port.bytesPerSample, bytesPer);
                EXPECT_EQ(g.port.unipolar, !o.xtfBipolar);
                EXPECT_EQ(g.altitudeOffset, g.offset + 196);
            }
        }
        close(fd);
    }
}

// The reading keeps the bytes it read (a window of up to 512 KiB): once
// the program has written into the file, forgetting them makes the next
// fetch read what the file holds now, here a ping's altitude field.
TEST(XtfBytes, ForgettingReadsTheFileAsItIsNow)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 20;
    o.samples = 128;
    TempDir dir;
    std::string path = dir.file("s.xtf");
    ASSERT_EQ(write_xtf(path.c_str(), o), 0);
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    XtfBytes bytes = xtf_bytes_of_file(fd);
    XtfFileHeader h;
    ASSERT_EQ(xtf_read_header(&bytes, &h, nullptr), XTF_OK);
    XtfIndex index;
    xtf_index_start(&index, std::move(bytes), h, xtf_side_scan_pairs(h).at(0));
    std::vector<XtfPing> before, after;
    xtf_index_pings(&index, 0, o.pings, &before, nullptr, nullptr);
    ASSERT_EQ((int)before.size(), o.pings);
    const XtfPing &p = before[7];
    const float written = p.altitude + 12.5f;
    unsigned char field[4];
    std::memcpy(field, &written, 4);  // little-endian, as the file
    ASSERT_EQ(pwrite(fd, field, 4, p.altitudeOffset), 4);

    xtf_index_pings(&index, 0, o.pings, &after, nullptr, nullptr);
    ASSERT_EQ((int)after.size(), o.pings);
    EXPECT_EQ(after[7].altitude, p.altitude) << "the whole file sits in the window read before";
    xtf_bytes_forget(&index.bytes);
    xtf_index_pings(&index, 0, o.pings, &after, nullptr, nullptr);
    ASSERT_EQ((int)after.size(), o.pings);
    EXPECT_EQ(after[7].altitude, written);
    EXPECT_EQ(after[6].altitude, before[6].altitude);
    close(fd);
}

// The ping header fields and the channel fields as written.
TEST(XtfPings, HeaderFieldsAsWritten)
{
    for (bool degrees : {true, false}) {
        SonarFileOptions o = busy_survey();
        o.xtfDegrees = degrees;
        Bytes b = xtf_bytes(o);
        XtfIndex index = index_of(b);
        for (int n : {0, 2, 3, 399, 400, 699}) {
            SCOPED_TRACE("ping " + std::to_string(n));
            std::vector<XtfPing> got;
            xtf_index_pings(&index, n, 1, &got, nullptr, nullptr);
            ASSERT_EQ(got.size(), 1u);
            const XtfPing &g = got[0];
            XtfPing w = sonar_xtf_ping(o, n);
            EXPECT_EQ(g.offset, w.offset);
            EXPECT_EQ(g.length, w.length);
            EXPECT_EQ(g.year, w.year);
            EXPECT_EQ(g.month, w.month);
            EXPECT_EQ(g.day, w.day);
            EXPECT_EQ(g.hour, w.hour);
            EXPECT_EQ(g.minute, w.minute);
            EXPECT_EQ(g.second, w.second);
            EXPECT_EQ(g.hseconds, w.hseconds);
            EXPECT_EQ(g.julianDay, w.julianDay);
            EXPECT_EQ(g.pingNumber, w.pingNumber);
            EXPECT_EQ(g.sensorX, w.sensorX);
            EXPECT_EQ(g.sensorY, w.sensorY);
            EXPECT_EQ(g.shipX, w.shipX);
            EXPECT_EQ(g.shipY, w.shipY);
            EXPECT_EQ(g.altitude, w.altitude);
            EXPECT_EQ(g.sensorDepth, w.sensorDepth);
            EXPECT_EQ(g.pitch, w.pitch);
            EXPECT_EQ(g.roll, w.roll);
            EXPECT_EQ(g.heading, w.heading);
            EXPECT_EQ(g.waterTemperature, w.waterTemperature);
            EXPECT_EQ(g.port.samplesOffset, w.port.samplesOffset);
            EXPECT_EQ(g.stbd.samplesOffset, w.stbd.samplesOffset);
            EXPECT_EQ(g.port.slantRange, w.port.slantRange);
            EXPECT_EQ(g.stbd.slantRange, w.stbd.slantRange);
            EXPECT_EQ(g.port.frequency, 100u);
            // The altitude's bytes are where the ping says.
            float alt;
            std::memcpy(&alt, &b[(size_t)g.altitudeOffset], 4);
            EXPECT_EQ(alt, g.altitude);
            if (n < o.xtfFixAt) {
                EXPECT_EQ(g.sensorX, 0.0);
                EXPECT_EQ(g.shipY, 0.0);
            } else if (degrees) {
                EXPECT_NEAR(g.sensorY, 40.0, 0.1);
                EXPECT_NEAR(g.sensorX, -70.0, 0.1);
            } else {
                EXPECT_GT(g.sensorY, 3000000.0);
                EXPECT_GT(g.sensorX, 300000.0);
            }
        }
    }
}

// Most pings of a survey are laid out alike and the walk compares each with
// the one before; a ping of the same length whose starboard block holds
// fewer samples (the rest padding) must still be read with its own count,
// and the pings after it with theirs.
TEST(XtfPings, APingOfTheSameLengthWithFewerSamplesKeepsItsOwnCount)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 12;
    o.samples = 256;
    o.bitsPerPixel = 16;
    Bytes b = xtf_bytes(o);
    std::vector<long long> pings;
    for (const XtfPlannedPacket &k : sonar_xtf_packets(o))
        if (k.headerType == XTF_HEADER_SONAR)
            pings.push_back(k.offset);
    const uint32_t n = u32(b, (size_t)pings[0] + 256 + 42);
    const size_t stbdHeader = 256 + 64 + (size_t)n * 2;
    ASSERT_EQ(u16(b, (size_t)pings[5] + stbdHeader), 1u) << "the starboard block is the second";
    set_u32(b, (size_t)pings[5] + stbdHeader + 42, n - 10);

    XtfIndex index = index_of(b);
    std::vector<XtfPing> got;
    xtf_index_pings(&index, 0, o.pings, &got, nullptr, nullptr);
    ASSERT_EQ((int)got.size(), o.pings);
    for (int i = 0; i < o.pings; i++) {
        EXPECT_EQ(got[i].port.numSamples, n) << "ping " << i;
        EXPECT_EQ(got[i].stbd.numSamples, i == 5 ? n - 10 : n) << "ping " << i;
        EXPECT_EQ(got[i].stbd.samplesOffset, pings[i] + (long long)stbdHeader + 64) << "ping " << i;
    }
}

// The second pair is read from its own channels; a packet without both of
// the pair's channels is not a ping of that pair and does not count.
TEST(XtfPings, APacketWithoutBothChannelsOfThePairIsNotOneOfItsPings)
{
    SonarFileOptions o = busy_survey();
    o.xtfRangeChangeAt = -1;
    Bytes b = xtf_bytes(o);
    std::vector<long long> pings;
    for (const XtfPlannedPacket &k : sonar_xtf_packets(o))
        if (k.headerType == XTF_HEADER_SONAR)
            pings.push_back(k.offset);
    int n = o.samples / 2;
    size_t block = 64 + (size_t)n * 2;
    // Ping 10's starboard low-frequency block (the second) now says channel
    // 3: the packet holds 0, 3, 2, 3 and the sub-bottom.
    set_u16(b, (size_t)pings[10] + 256 + block, 3);

    XtfIndex low = index_of(b, XtfPair{0, 1});
    std::vector<XtfPing> got;
    xtf_index_pings(&low, 0, o.pings, &got, nullptr, nullptr);
    ASSERT_EQ((int)got.size(), o.pings - 1);
    EXPECT_EQ(got[9].offset, pings[9]);
    EXPECT_EQ(got[10].offset, pings[11]);
    EXPECT_EQ(low.ended.status, XTF_END);

    XtfIndex high = index_of(b, XtfPair{2, 3});
    xtf_index_pings(&high, 0, o.pings, &got, nullptr, nullptr);
    ASSERT_EQ((int)got.size(), o.pings);
    EXPECT_EQ(got[10].offset, pings[10]);
    EXPECT_EQ(got[10].port.channel, 2);
    EXPECT_EQ(got[10].port.samplesOffset, pings[10] + 256 + 2 * (long long)block + 64);
    // The first block naming a channel wins: channel 3's block at the
    // second place is the starboard side here.
    EXPECT_EQ(got[10].stbd.samplesOffset, pings[10] + 256 + (long long)block + 64);
    EXPECT_EQ(got[11].stbd.samplesOffset, pings[11] + 256 + 3 * (long long)block + 64);
}

// ---------------------------------------------------------------------------
// The index.

void count_progress(void *context, long long done, long long total)
{
    auto *calls = static_cast<std::vector<std::pair<long long, long long>> *>(context);
    calls->emplace_back(done, total);
}

TEST(XtfIndex, KeepsOneOffsetPer256PingsAndAnswersAnyWindow)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 20000;
    o.samples = 16;
    o.swathWidth = 20;  // short pings: about 4 to an attitude packet, 43 to a navigation one
    Bytes b = xtf_bytes(o);
    std::vector<long long> pings;
    for (const XtfPlannedPacket &k : sonar_xtf_packets(o))
        if (k.headerType == XTF_HEADER_SONAR)
            pings.push_back(k.offset);

    XtfIndex index = index_of(b);
    // A screen near the start walks only as far as it needs.
    std::vector<XtfPing> got;
    xtf_index_pings(&index, 100, 512, &got, nullptr, nullptr);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got[0].offset, pings[100]);
    EXPECT_EQ(index.known, 612);
    EXPECT_FALSE(index.complete);
    EXPECT_EQ(index.marks.size(), 3u);

    // A jump far ahead, with progress reports on the way.
    std::vector<std::pair<long long, long long>> calls;
    ASSERT_TRUE(xtf_index_reach(&index, 19000, count_progress, &calls));
    EXPECT_EQ(index.known, 19001);
    ASSERT_GE(calls.size(), 2u);
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(calls[i].second, (long long)b.size());
        EXPECT_LE(calls[i].first, (long long)b.size());
        if (i) {
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }

    EXPECT_FALSE(xtf_index_reach(&index, 20000, nullptr, nullptr));
    EXPECT_TRUE(index.complete);
    EXPECT_EQ(index.known, 20000);
    ASSERT_EQ(index.marks.size(), (20000u + 255) / 256);
    for (size_t k = 0; k < index.marks.size(); k++)
        ASSERT_EQ(index.marks[k], pings[k * 256]) << "mark " << k;

    // Windows anywhere, including across marks and past the end.
    struct Window {
        long long first;
        int count;
        int expected;
    } windows[] = {{0, 1, 1}, {255, 2, 2}, {256, 1, 1}, {12345, 1024, 1024},
                   {19990, 100, 10}, {20000, 5, 0}, {-1, 5, 0}, {5, 0, 0}};
    for (const Window &w : windows) {
        xtf_index_pings(&index, w.first, w.count, &got, nullptr, nullptr);
        ASSERT_EQ((int)got.size(), w.expected) << "from " << w.first;
        for (int i = 0; i < w.expected; i++)
            ASSERT_EQ(got[i].offset, pings[(size_t)(w.first + i)]);
    }
    EXPECT_EQ(xtf_index_count(&index, nullptr, nullptr), 20000);
}

// Large pings report progress by the bytes walked: every 16 MiB at least.
TEST(XtfIndex, ProgressOverLargePings)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 1200;
    o.samples = 32768;  // 32 KiB a ping
    Bytes b = xtf_bytes(o);
    ASSERT_GT(b.size(), 36u << 20);
    XtfIndex index = index_of(b);
    std::vector<std::pair<long long, long long>> calls;
    EXPECT_EQ(xtf_index_count(&index, count_progress, &calls), 1200);
    ASSERT_EQ(calls.size(), b.size() / (16u << 20));
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_GE(calls[i].first - (i ? calls[i - 1].first : 0), 16 << 20);
}

// ---------------------------------------------------------------------------
// Damaged files, one numbered case each: bytes from the writer, damaged,
// then cut right after the damaged packet and held in a block of exactly
// that size, so that reading any byte past that packet is a read past the
// block (reported when run under AddressSanitizer). Each case says how the
// reading ends, a piece of its message, and how many pings stay usable.

struct Damage {
    int number;
    const char *what;
    int status;           // of the header, or of the walk's end
    long long usable;     // pings before the fault
    const char *message;  // a piece of the message
};

// Offsets the damage functions work from.
struct Layout {
    SonarFileOptions o;
    std::vector<XtfPlannedPacket> packets;
    std::vector<size_t> pings;  // packet number of ping n
    size_t bytesPerSample() const { return (size_t)o.bitsPerPixel / 8; }
    const XtfPlannedPacket &ping(int n) const { return packets[pings[(size_t)n]]; }
    // The channel header of block k of ping n.
    size_t channel(int n, int k) const
    {
        return (size_t)ping(n).offset + 256 +
               (size_t)k * (64 + (size_t)ping(n).samples * bytesPerSample());
    }
};

// Damages b (the file of l) for case `number`; returns the byte count to
// keep (the end of the damaged packet), or the whole size.
size_t damage(int number, const Layout &l, Bytes &b)
{
    auto end_of = [&](const XtfPlannedPacket &k) { return (size_t)(k.offset + k.length); };
    switch (number) {
    case 1:  // a ping's magic
        b[(size_t)l.ping(5).offset] = 0xCF;
        return end_of(l.ping(5));
    case 2: {  // the length of the packet before ping 7 (attitude or navigation) 0
        size_t k = l.pings[7] - 1;
        set_u32(b, (size_t)l.packets[k].offset + 10, 0);
        return end_of(l.packets[k]);
    }
    case 3:  // a length of 13
        set_u32(b, (size_t)l.ping(8).offset + 10, 13);
        return end_of(l.ping(8));
    case 4:  // a ping's length far past the end
        set_u32(b, (size_t)l.ping(9).offset + 10, 0xFFFFFFF0u);
        return end_of(l.ping(9));
    case 5:  // cut short inside the last ping's samples
        return (size_t)l.ping(l.o.pings - 1).offset + 300;
    case 6:  // cut short inside the last packet's header
        return (size_t)l.ping(l.o.pings - 1).offset + 9;
    case 7:  // NumChansToFollow beyond the packet
        set_u16(b, (size_t)l.ping(3).offset + 4, 400);
        return end_of(l.ping(3));
    case 8:  // port NumSamples beyond the packet
        set_u32(b, l.channel(4, 0) + 42, 1000000);
        return end_of(l.ping(4));
    case 9:  // the last channel one sample too long, at the very end
        set_u32(b, l.channel(l.o.pings - 1, 1) + 42, (uint32_t)l.ping(l.o.pings - 1).samples + 1);
        return end_of(l.ping(l.o.pings - 1));
    case 10:  // a ChannelNumber with no description
        set_u16(b, l.channel(6, 1), 9);
        return end_of(l.ping(6));
    case 11:  // a sonar packet shorter than its ping header
        set_u32(b, (size_t)l.ping(2).offset + 10, 200);
        return end_of(l.ping(2));
    case 12:  // a length that stops inside the first channel's samples
        set_u32(b, (size_t)l.ping(6).offset + 10, 256 + 64 + 64 + 10);
        return end_of(l.ping(6));
    case 13:  // the header counts more channels than it has room for
        set_u16(b, 168, 5);
        return b.size();
    case 14:  // no ping holds the starboard channel
        for (int n = 0; n < l.o.pings; n++)
            set_u16(b, l.channel(n, 1), 0);
        return b.size();
    case 15:  // not an XTF file
        b[0] = 0x7A;
        return b.size();
    case 16:  // no packet after the header
        b[1024] = 0;
        return 1100;
    case 17:  // shorter than a header
        return 700;
    case 18:  // the last packet's length one byte past the end
        set_u32(b, (size_t)l.ping(l.o.pings - 1).offset + 10, l.ping(l.o.pings - 1).length + 1);
        return end_of(l.ping(l.o.pings - 1));
    case 19:  // garbage after the last packet
        b.insert(b.end(), {1, 2, 3, 4, 5});
        return b.size();
    case 21:  // the start of one more packet
        b.insert(b.end(), {0xCE, 0xFA, 0, 0, 2});
        return b.size();
    case 20:  // a starboard sample count of 0: a ping with no starboard
              // samples and padding after, not damage
        set_u32(b, l.channel(1, 1) + 42, 0);
        return b.size();
    }
    return b.size();
}

TEST(XtfDamage, NumberedCases)
{
    const Damage cases[] = {
        {1, "bad magic mid-file", XTF_BAD_MAGIC, 5, "does not start with the packet mark"},
        {2, "packet length 0", XTF_SHORT_PACKET, 7, "length of 0 bytes"},
        {3, "packet length 13", XTF_SHORT_PACKET, 8, "length of 13 bytes"},
        {4, "packet length past the end", XTF_PACKET_PAST_END, 9, "the file was cut short"},
        {5, "cut short mid-packet", XTF_PACKET_PAST_END, 39, "runs past the end of the file"},
        {6, "cut short in a packet header", XTF_CUT_IN_HEADER, 39, "9 bytes into a packet header"},
        {7, "NumChansToFollow overruns", XTF_CHANNELS_OVERRUN, 3, "claims 400 channels"},
        {8, "NumSamples overruns", XTF_SAMPLES_OVERRUN, 4, "claims 1000000 samples"},
        {9, "last channel one sample long", XTF_SAMPLES_OVERRUN, 39, "holds only 64"},
        {10, "ChannelNumber not described", XTF_UNKNOWN_CHANNEL, 6, "channel 9"},
        {11, "sonar packet shorter than a ping header", XTF_SHORT_PING, 2, "200 bytes"},
        {12, "samples cut by the length", XTF_SAMPLES_OVERRUN, 6, "holds only 37"},
        {13, "more channels than the header holds", XTF_TOO_MANY_CHANNELS, 0, "only 6"},
        {14, "no ping of the pair", XTF_NO_PINGS, 0, "no ping with both channels"},
        {15, "not XTF", XTF_NOT_XTF, 0, "first byte is 122"},
        {16, "no first packet", XTF_NO_FIRST_PACKET, 0, "0xFACE"},
        {17, "shorter than a header", XTF_SHORT_FILE, 0, "holds 700 bytes"},
        {18, "last length one past the end", XTF_PACKET_PAST_END, 39, "cut short"},
        {19, "bytes after the last packet", XTF_BAD_MAGIC, 40, "The 40 pings before it"},
        {21, "a packet header cut after its magic", XTF_CUT_IN_HEADER, 40, "5 bytes into"},
        {20, "a ping of no samples", XTF_END, 40, ""},
    };
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 40;
    o.samples = 128;
    o.bitsPerPixel = 16;
    o.swathWidth = 30;  // attitude packets between some of the pings
    Layout l;
    l.o = o;
    l.packets = sonar_xtf_packets(o);
    for (size_t i = 0; i < l.packets.size(); i++)
        if (l.packets[i].headerType == XTF_HEADER_SONAR)
            l.pings.push_back(i);
    ASSERT_NE(l.packets[l.pings[7] - 1].headerType, XTF_HEADER_SONAR)
        << "case 2 damages a packet between pings";
    const Bytes written = xtf_bytes(o);
    TempDir dir;
    for (const Damage &c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.number) + ": " + c.what);
        Bytes b = written;
        size_t keep = damage(c.number, l, b);
        ASSERT_LE(keep, b.size());
        b.resize(keep);
        b.shrink_to_fit();
        std::string path = dir.file("damaged.xtf");
        write_file(path, b);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (int source = 0; source < 2; source++) {
            // In memory: exactly the kept bytes, in a block of their own.
            std::unique_ptr<unsigned char[]> exact(new unsigned char[keep ? keep : 1]);
            std::memcpy(exact.get(), b.data(), keep);
            XtfBytes bytes = source == 0 ? xtf_bytes_of_memory(exact.get(), (long long)keep)
                                         : xtf_bytes_of_file(fd);
            XtfFileHeader h;
            XtfProblem p;
            int status = xtf_read_header(&bytes, &h, &p);
            std::string message;
            long long usable = 0;
            if (status == XTF_OK) {
                std::vector<XtfPair> pairs = xtf_side_scan_pairs(h);
                ASSERT_FALSE(pairs.empty());
                XtfIndex index;
                xtf_index_start(&index, std::move(bytes), h, pairs[0]);
                std::vector<XtfPing> got;
                xtf_index_pings(&index, 0, 1000, &got, nullptr, nullptr);
                usable = (long long)got.size();
                EXPECT_EQ(usable, index.known);
                EXPECT_TRUE(index.complete);
                status = index.ended.status;
                message = xtf_message(index.ended);
                EXPECT_EQ(index.ended.pingsBefore, usable);
                EXPECT_EQ(xtf_is_walk_fault(status), status != XTF_END && status != XTF_NO_PINGS);
            } else {
                message = xtf_message(p);
            }
            EXPECT_EQ(status, c.status) << message;
            EXPECT_EQ(usable, c.usable);
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        close(fd);
    }
}

// ---------------------------------------------------------------------------
// 16-bit samples.

TEST(XtfGrey, LevelOfAWord)
{
    struct Case {
        unsigned raw;
        bool unipolar;
        int shift;
        unsigned level;
    } cases[] = {
        {0x0000, true, 0, 0},     {0x00FF, true, 0, 255},   {0x0100, true, 0, 255},
        {0x0123, true, 1, 145},   {0x0123, true, 4, 18},    {0xFFFF, true, 8, 255},
        {0xFFFF, true, 9, 127},   {0xFFFF, true, 16, 0},    {0x8123, true, 4, 255},
        {0xFFFF, false, 0, 1},    // -1: magnitude 1
        {0xFF01, false, 0, 255},  // -255
        {0xFF00, false, 1, 128},  // -256
        {0x8000, false, 7, 255},  // -32768: 256 after 7 shifts, held at 255
        {0x8000, false, 8, 128},  {0x7FFF, false, 7, 255}, {0x7FFF, false, 8, 127},
        {0x0123, false, 4, 18},   {0x8000, false, 16, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xtf_level_of_word(c.raw, c.unipolar, c.shift), c.level)
            << std::hex << c.raw << (c.unipolar ? " unipolar" : " bipolar") << std::dec
            << " shift " << c.shift;
}

// Samples as little-endian words: `count` of value v.
void add_words(Bytes &b, unsigned v, int count)
{
    for (int i = 0; i < count; i++) {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    }
}

TEST(XtfGrey, DefaultShiftAllowsHalfAPercentAbove255)
{
    struct Part {
        unsigned value;
        int count;
    };
    struct Case {
        std::vector<Part> parts;
        bool unipolar;
        int shift;
    } cases[] = {
        {{}, true, 0},
        {{{0, 1000}}, true, 0},
        {{{255, 1000}}, true, 0},
        {{{255, 995}, {256, 5}}, true, 0},   // exactly 0.5 % above
        {{{255, 994}, {256, 6}}, true, 1},   // just over
        {{{511, 994}, {512, 6}}, true, 2},
        {{{4095, 1000}}, true, 4},
        {{{4096, 1000}}, true, 5},
        {{{100, 990}, {65535, 10}}, true, 8},  // 1 % loud: they decide
        {{{100, 995}, {65535, 5}}, true, 0},
        {{{65535, 1}}, true, 8},
        {{{0xF001, 1000}}, false, 4},         // -4095
        {{{0xF001, 1000}}, true, 8},          // the same bits taken as unsigned
        {{{0x8000, 1000}}, false, 8},         // -32768
        {{{0xFF00, 500}, {0x0100, 500}}, false, 1},  // -256 and 256
    };
    for (const Case &c : cases) {
        Bytes b;
        for (const Part &p : c.parts)
            add_words(b, p.value, p.count);
        XtfShiftTally t;
        xtf_tally_words(&t, b.data(), (int)(b.size() / 2), 1, c.unipolar);
        EXPECT_EQ(t.total, b.size() / 2);
        EXPECT_EQ(xtf_default_shift(t), c.shift)
            << c.parts.size() << " parts, first " << (c.parts.empty() ? 0 : c.parts[0].value);
        // The rule itself, the slow way: the smallest s with at most 0.5 %
        // of the samples above 255 after the shift.
        int slow = 0;
        for (int s = 0; s <= 16; s++) {
            unsigned long long over = 0;
            for (size_t i = 0; i + 1 < b.size(); i += 2) {
                unsigned raw = b[i] | b[i + 1] << 8;
                long long v = c.unipolar ? raw : (long long)(int16_t)raw;
                if ((v < 0 ? -v : v) >> s > 255)
                    over++;
            }
            if (over * 1000 <= 5 * (b.size() / 2)) {
                slow = s;
                break;
            }
        }
        EXPECT_EQ(xtf_default_shift(t), slow);
    }
}

TEST(XtfGrey, TallyTakesEveryStepthSample)
{
    Bytes b;
    for (int i = 0; i < 100; i++)
        add_words(b, i % 2 ? 60000u : 10u, 1);
    XtfShiftTally t;
    xtf_tally_words(&t, b.data(), 50, 2, true);  // samples 0, 2, 4, ...: all 10
    EXPECT_EQ(t.total, 50u);
    EXPECT_EQ(xtf_default_shift(t), 0);
    xtf_tally_words(&t, b.data() + 2, 50, 2, true);  // and the odd ones: 60000
    EXPECT_EQ(t.total, 100u);
    EXPECT_EQ(xtf_default_shift(t), 8);
}

// ---------------------------------------------------------------------------
// The writer's XTF files.

TEST(XtfWriter, PacketsAtTheirOwnRates)
{
    SonarFileOptions o = busy_survey();
    o.xtfNavRate = 2.0;
    o.xtfAttitudeRate = 25.0;
    o.xtfNoteEvery = 10.0;
    Bytes b = xtf_bytes(o);
    std::vector<SeenPacket> seen = walk(b, 2048);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().offset + seen.back().length, (long long)b.size());
    // Time from ping 0 to the last ping: (pings - 1) periods; every rate
    // puts one packet at time 0 and then one per 1 / rate.
    double period = sonar_navigation(o, 1).djday - sonar_navigation(o, 0).djday;
    double span = period * 86400.0 * (o.pings - 1);
    int counts[256] = {};
    for (const SeenPacket &k : seen)
        counts[k.type]++;
    EXPECT_EQ(counts[XTF_HEADER_SONAR], o.pings);
    EXPECT_NEAR(counts[XTF_HEADER_NAVIGATION], 1 + span * 2.0, 1.5);
    EXPECT_NEAR(counts[XTF_HEADER_ATTITUDE], 1 + span * 25.0, 1.5);
    EXPECT_NEAR(counts[XTF_HEADER_NOTES], 1 + span / 10.0, 1.5);
    EXPECT_GT(counts[XTF_HEADER_NOTES], 1);
    // Ping packets: header, 5 channel blocks and the padding.
    for (const SeenPacket &k : seen)
        if (k.type == XTF_HEADER_SONAR) {
            int n = u32(b, (size_t)k.offset + 256 + 42);
            EXPECT_EQ(k.length, 256u + 5 * (64 + 2u * n) + 10);
            EXPECT_TRUE(n == 128 || n == 192) << n;
        }
}

// The picture: dark water out to the altitude next to the track on both
// sides (the end of the port channel, the start of the starboard one),
// brighter sea floor beyond; bipolar samples carry both signs.
TEST(XtfWriter, WaterColumnAtTheTrackOnBothSides)
{
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.pings = 20;
    o.samples = 1024;
    o.bitsPerPixel = 16;
    o.xtfBipolar = true;
    Bytes b = xtf_bytes(o);
    XtfIndex index = index_of(b);
    std::vector<XtfPing> got;
    xtf_index_pings(&index, 0, 20, &got, nullptr, nullptr);
    ASSERT_EQ(got.size(), 20u);
    int negative = 0;
    for (int n = 0; n < 20; n++) {
        int water = sonar_water_samples(o, n);
        ASSERT_GT(water, 10);
        auto level = [&](const XtfChannelData &c, int i) {
            return xtf_level_of_word(u16(b, (size_t)c.samplesOffset + 2 * (size_t)i), false, 4);
        };
        const int side = 512;
        double portWater = 0, stbdWater = 0, portFloor = 0, stbdFloor = 0;
        for (int i = 0; i < water - 2; i++) {
            portWater += level(got[n].port, side - 1 - i);
            stbdWater += level(got[n].stbd, i);
        }
        for (int i = water + 20; i < water + 120; i++) {
            portFloor += level(got[n].port, side - 1 - i);
            stbdFloor += level(got[n].stbd, i);
        }
        EXPECT_LT(portWater / (water - 2), 10.0);
        EXPECT_LT(stbdWater / (water - 2), 10.0);
        EXPECT_GT(portFloor / 100, 60.0);
        EXPECT_GT(stbdFloor / 100, 60.0);
        for (int i = 0; i < side; i++)
            negative += (u16(b, (size_t)got[n].port.samplesOffset + 2 * (size_t)i) & 0x8000) != 0;
    }
    EXPECT_GT(negative, 20 * 512 / 4);
    EXPECT_LT(negative, 20 * 512 * 3 / 4);
}

TEST(XtfWriter, RefusesOptionsItCannotWrite)
{
    auto with = [](void (*edit)(SonarFileOptions &)) {
        SonarFileOptions o;
        o.fileType = FT_XTF;
        edit(o);
        return sonar_options_error(o);
    };
    EXPECT_EQ(with([](SonarFileOptions &) {}), "");
    EXPECT_NE(with([](SonarFileOptions &o) { o.bitsPerPixel = 12; }), "");
    EXPECT_NE(with([](SonarFileOptions &o) { o.xtfPairs = 3; }), "");
    EXPECT_NE(with([](SonarFileOptions &o) { o.xtfBipolar = true; }), "");  // 8-bit
    EXPECT_NE(with([](SonarFileOptions &o) {
                  o.bitsPerPixel = 16;
                  o.xtfBipolar = true;
                  o.xtfSampleBits = 16;
              }),
              "");
    EXPECT_NE(with([](SonarFileOptions &o) { o.xtfRangeChangeAt = 5; }), "");  // no samples
    EXPECT_NE(with([](SonarFileOptions &o) { o.xtfNavRate = -1; }), "");
    EXPECT_NE(with([](SonarFileOptions &o) { o.xtfPadding = -1; }), "");
    EXPECT_EQ(with([](SonarFileOptions &o) {
                  o.bitsPerPixel = 16;
                  o.xtfBipolar = true;
                  o.xtfSampleBits = 15;
                  o.xtfRangeChangeAt = 5;
                  o.xtfSamplesAfter = 2048;
              }),
              "");
}

// The command writes what the library writes.
TEST(XtfWriter, CommandLine)
{
    TempDir dir;
    std::string path = dir.file("cmd.xtf");
    std::string cmd = std::string(QUORVIN_MKFILE) +
                      " -t xtf -b 16 -B -U 14 -P 2 -u -n 50 -s 512 -x 8 -R 20:768 -e 5 -m"
                      " -f 4 -N 3 -A 0 -T 0 -r 7 -o " + path + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SonarFileOptions o;
    o.fileType = FT_XTF;
    o.bitsPerPixel = 16;
    o.xtfBipolar = true;
    o.xtfSampleBits = 14;
    o.xtfPairs = 2;
    o.xtfSubbottom = true;
    o.pings = 50;
    o.samples = 512;
    o.xtfPadding = 8;
    o.xtfRangeChangeAt = 20;
    o.xtfSamplesAfter = 768;
    o.xtfExtraChannels = 5;
    o.xtfDegrees = false;
    o.xtfFixAt = 4;
    o.xtfNavRate = 3;
    o.xtfAttitudeRate = 0;
    o.xtfNoteEvery = 0;
    o.seed = 7;
    EXPECT_EQ(read_all(path), xtf_bytes(o, "cmd.xtf"));

    // -S: as many pings as fit.
    cmd = std::string(QUORVIN_MKFILE) + " -t xtf -S 200K -s 256 -o " + path + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes b = read_all(path);
    EXPECT_LE(b.size(), 200u * 1024);
    EXPECT_GT(b.size(), 200u * 1024 - 2000);
    cmd = std::string(QUORVIN_MKFILE) + " -t xtf -b 8 -B -o " + path + " 2> /dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Screens.

namespace {

TEST(XtfScreen, WhichSampleAColumnShows)
{
    struct Case {
        int column, pad, reducer;
        long long rowLength, sample;
    } cases[] = {
        {0, 0, 2, 1024, 0},      {511, 0, 2, 1024, 1022},  {256, 0, 2, 1024, 512},
        {105, 106, 1, 300, -1},  {106, 106, 1, 300, 0},    {405, 106, 1, 300, 299},
        {406, 106, 1, 300, -1},
        {511, 0, 2, 1536, 1022},  // a longer row after a range change: cut at the screen
        {255, 0, 2, 512, 510},    {256, 0, 2, 512, -1},     // a shorter one: black beyond
        {105, 105, 2, 602, 0},   {106, 105, 2, 602, 2},    {405, 105, 2, 602, 600},
        {406, 105, 2, 602, -1},  // the column one past the last sample is black
        {0, 0, 0, 10, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xtf_column_sample(c.column, c.pad, c.reducer, c.rowLength), c.sample)
            << "column " << c.column << " pad " << c.pad << " reducer " << c.reducer
            << " row " << c.rowLength;
}

// The slow way: every shown sample of each half, then the smallest shift
// with at most 0.5 % of them above 255.
int slow_shift(const Bytes &b, const std::vector<XtfPing> &rows, int reducer, int half)
{
    std::vector<long long> values;
    for (const XtfPing &g : rows) {
        for (int j = half * 256; j < half * 256 + 256; j++) {
            long long k = (long long)j * reducer;  // pad 0 in these files
            const XtfChannelData &c = k < g.port.numSamples ? g.port : g.stbd;
            long long i = k < g.port.numSamples ? k : k - g.port.numSamples;
            if (i >= c.numSamples)
                continue;
            unsigned raw = u16(b, (size_t)(c.samplesOffset + 2 * i));
            long long v = c.unipolar ? raw : (long long)(int16_t)raw;
            values.push_back(v < 0 ? -v : v);
        }
    }
    for (int s = 0; s <= 16; s++) {
        long long over = 0;
        for (long long v : values)
            over += (v >> s) > 255;
        if (over * 1000 <= 5 * (long long)values.size())
            return s;
    }
    return 16;
}

TEST(XtfScreen, DefaultShiftsOfEachHalf)
{
    struct Case {
        int bits;
        bool bipolar;
        int stbdGain;  // starboard samples multiplied by 2^gain
        int port, stbd;
    } cases[] = {
        {12, false, 0, 4, 4}, {14, false, 0, 6, 6}, {9, false, 0, 1, 1},
        {15, true, 0, 7, 7},  {12, false, 2, 4, 6}, {10, true, 3, 2, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits" + (c.bipolar ? " bipolar" : "") +
                     " gain " + std::to_string(c.stbdGain));
        SonarFileOptions o;
        o.fileType = FT_XTF;
        o.pings = 64;
        o.samples = 1024;  // reducer 2, no pad
        o.bitsPerPixel = 16;
        o.xtfSampleBits = c.bits;
        o.xtfBipolar = c.bipolar;
        Bytes b = xtf_bytes(o);
        XtfIndex index = index_of(b);
        std::vector<XtfPing> all, rows;
        xtf_index_pings(&index, 0, 64, &all, nullptr, nullptr);
        ASSERT_EQ(all.size(), 64u);
        for (size_t n = 0; n < all.size(); n += 2)
            rows.push_back(all[n]);
        for (const XtfPing &g : all)
            for (uint32_t i = 0; i < g.stbd.numSamples; i++) {
                size_t at = (size_t)(g.stbd.samplesOffset + 2 * i);
                set_u16(b, at, (u16(b, at) << c.stbdGain) & 0xFFFF);
            }
        XtfBytes bytes = xtf_bytes_of_memory(b.data(), (long long)b.size());
        int port = -1, stbd = -1;
        ASSERT_EQ(xtf_screen_shifts(&bytes, rows, 2, 0, &port, &stbd), XTF_OK);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(stbd, c.stbd);
        EXPECT_EQ(port, slow_shift(b, rows, 2, 0));
        EXPECT_EQ(stbd, slow_shift(b, rows, 2, 1));
    }
}

}  // namespace
