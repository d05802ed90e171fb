// The column median filter against a plain byte-at-a-time run of the same
// rule, written here: files compared whole, byte for byte.
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "features/filter.h"
#include "reference_filter.h"
#include "sonarfile/fixtures.h"
#include "tools/mkfile/sonarwriter.h"

// Link-time stand-ins for pwrite, pread and fsync (the test program is
// linked with --wrap): they pass every call through until a test arms them.
extern "C" {
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t at);
ssize_t __real_pread(int fd, void *buf, size_t n, off_t at);
int __real_fsync(int fd);
}

namespace {

struct Faults {
    long long writesLeft = -1;   // writes let through before the fault; -1 never
    bool shortWrite = false;     // the fault: a write of 1 byte, then of nothing
    bool shortTaken = false;     // the 1 byte has been written
    long long halfWrites = 0;    // writes that take only their first byte first
    long long readsLeft = -1;    // reads let through before one fails with EIO
    bool failSync = false;
    long long cutAfterCalls = -1;  // reads and writes let through before the file is cut
    long long cutTo = 0;           // ... to this many bytes, as another program might
    long long writes = 0;        // writes seen
    long long syncs = 0;         // fsync calls seen
};
Faults faults;

// Counts a read or write that went through; after the armed number, cuts
// the file short behind the caller's back.
void count_call_and_cut(int fd)
{
    if (faults.cutAfterCalls > 0 && --faults.cutAfterCalls == 0) {
        EXPECT_EQ(ftruncate(fd, faults.cutTo), 0);
    }
}

}  // namespace

extern "C" ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t at)
{
    faults.writes++;
    if (faults.writesLeft == 0) {
        if (!faults.shortWrite) {
            errno = EIO;
            return -1;
        }
        if (faults.shortTaken)
            return 0;
        faults.shortTaken = true;
        return __real_pwrite(fd, buf, 1, at);  // one byte, then nothing more
    }
    if (faults.writesLeft > 0)
        faults.writesLeft--;
    if (faults.halfWrites > 0 && n > 1) {
        faults.halfWrites--;
        return __real_pwrite(fd, buf, 1, at);  // a short write the caller must finish
    }
    ssize_t done = __real_pwrite(fd, buf, n, at);
    count_call_and_cut(fd);
    return done;
}

extern "C" ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t at)
{
    if (faults.readsLeft == 0) {
        errno = EIO;
        return -1;
    }
    if (faults.readsLeft > 0)
        faults.readsLeft--;
    ssize_t done = __real_pread(fd, buf, n, at);
    count_call_and_cut(fd);
    return done;
}

extern "C" int __wrap_fsync(int fd)
{
    faults.syncs++;
    if (faults.failSync) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

namespace {

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { faults = Faults{}; }
    void TearDown() override
    {
        faults = Faults{};
        filter_view_files(true);
    }
    TempDir tmp;
};

// A fixture file of the given type whose samples are replaced by noise
// (headers left as the writer made them), so that every median differs.
struct Fixture {
    std::string path;
    SurveyLayout g;
};

Fixture make_fixture(const TempDir &tmp, const char *name, int fileType, int pings, int samples,
                     unsigned seed)
{
    SonarFileOptions o;
    o.fileType = fileType;
    o.pings = pings;
    o.samples = samples;
    o.seed = seed;
    if (fileType == FT_UNDEFINED) {
        o.fileHeaderSize = 100;
        o.headsize = 40;
    }
    Fixture fx;
    fx.path = tmp.file(name);
    std::string err;
    EXPECT_EQ(write_sonar_file(fx.path.c_str(), o, &err), 0) << err;
    fx.g.fileHeaderSize = sonar_file_header_size(o);
    fx.g.scansize = sonar_record_size(o);
    fx.g.headsize = fileType == FT_TALVEN ? TALVEN_HEADER_SIZE : o.headsize;
    fx.g.datasize = samples;
    fx.g.bitsPerPixel = 8;
    std::mt19937 rng(seed);
    std::vector<unsigned char> noise((size_t)samples);
    int fd = open(fx.path.c_str(), O_WRONLY);
    for (int n = 0; n < pings; n++) {
        for (auto &b : noise)
            b = (unsigned char)(rng() % 256);
        EXPECT_EQ(__real_pwrite(fd, noise.data(), noise.size(), sample_offset(fx.g, n, 0)),
                  (ssize_t)noise.size());
    }
    close(fd);
    return fx;
}

std::string copy_of(const TempDir &tmp, const std::string &from, const char *name)
{
    std::string to = tmp.file(name);
    std::vector<unsigned char> bytes = read_all(from);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(__real_pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    close(fd);
    return to;
}

void truncate_to(const std::string &path, long long size)
{
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

FilterOutcome run_filter(const std::string &path, const SurveyLayout &g, const FilterParams &p,
                         int flags = O_RDWR)
{
    int fd = open(path.c_str(), flags);
    EXPECT_GE(fd, 0);
    FilterOutcome out = filter_file(fd, g, p, nullptr, nullptr);
    close(fd);
    return out;
}

// Every byte outside the runs of pings 0 to changed - 1 is as it was.
void expect_only_runs_changed(const std::vector<unsigned char> &before,
                              const std::vector<unsigned char> &after, const SurveyLayout &g,
                              const FilterParams &p, long long changed)
{
    ASSERT_EQ(before.size(), after.size());
    std::vector<bool> inRun(before.size(), false);
    for (long long k = 0; k < changed; k++)
        for (int t = 0; t < p.pixReplace; t++)
            inRun[(size_t)sample_offset(g, k, p.pixelLocation - p.pixReplace / 2 + t)] = true;
    size_t stray = 0;
    for (size_t i = 0; i < before.size(); i++)
        if (!inRun[i] && before[i] != after[i])
            stray++;
    EXPECT_EQ(stray, 0u) << "bytes changed outside the replaced runs";
}

TEST(CMedian, WorkedExamples)
{
    unsigned char five[] = {9, 1, 5, 3, 7};
    EXPECT_EQ(c_median(five, 5), 5);
    EXPECT_EQ(std::vector<unsigned char>(five, five + 5),
              (std::vector<unsigned char>{1, 3, 5, 7, 9}));
    unsigned char four[] = {4, 2, 8, 6};
    EXPECT_EQ(c_median(four, 4), 6);  // index 2 of 2, 4, 6, 8: the upper middle
    unsigned char one[] = {200};
    EXPECT_EQ(c_median(one, 1), 200);
}

TEST(CMedian, SortsAndPicksTheElementAtHalfForEveryLength)
{
    std::mt19937 rng(7);
    for (int n = 1; n <= 60; n++) {
        std::vector<unsigned char> v((size_t)n);
        for (auto &b : v)
            b = (unsigned char)(rng() % (n % 3 == 0 ? 4 : 256));  // some with many ties
        std::vector<unsigned char> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(c_median(v.data(), n), sorted[(size_t)n / 2]) << "n = " << n;
        EXPECT_EQ(v, sorted) << "n = " << n;
    }
}

// One run of the filter compared with the reference on a copy of the file.
struct Case {
    const char *name;
    int fileType;
    int pings, samples;
    int W, H, p, R;
    long long cut;  // bytes taken off the end of the file (a partial last ping)
};

TEST_F(FilterTest, MatchesTheByteAtATimeRuleOnEveryFileTypeAndShape)
{
    const Case cases[] = {
        // name                    type          pings smp  W  H    p  R  cut
        {"talven 3x3 R1",          FT_TALVEN,    30,   64,  3, 3,  20, 1, 0},
        {"talven 5x5 R3",          FT_TALVEN,    40,   64,  5, 5,  31, 3, 0},
        {"talven even W4 R2",      FT_TALVEN,    25,   64,  4, 3,  10, 2, 0},
        {"talven W2",              FT_TALVEN,    25,   64,  2, 4,  40, 1, 0},
        {"talven W2 R2",           FT_TALVEN,    25,   64,  2, 2,  40, 2, 0},
        // (W = 3 with H = 1 gives each ping its own sample back: the slots
        // are a, a, b and their median is a.)
        {"talven H1",              FT_TALVEN,    20,   64,  4, 1,  12, 1, 0},
        {"talven even W6 R4",      FT_TALVEN,    30,   64,  6, 2,  33, 4, 0},
        {"talven wide R over W",   FT_TALVEN,    20,   64,  3, 3,  30, 7, 0},
        {"pick at left edge",      FT_TALVEN,    20,   64,  5, 3,   1, 3, 0},
        {"pick at left edge R1",   FT_TALVEN,    20,   64,  2, 2,   0, 1, 0},
        {"pick at right edge",     FT_TALVEN,    20,   64,  5, 3,  60, 3, 0},
        {"pick at right edge R2",  FT_TALVEN,    20,   64,  2, 3,  62, 2, 0},
        {"undefined 3x3",          FT_UNDEFINED, 30,   48,  3, 3,  24, 1, 0},
        {"undefined even",         FT_UNDEFINED, 30,   48,  4, 4,  20, 2, 0},
        {"qmips 8-bit 5x3",        FT_QMIPS,     30,   64,  5, 3,  40, 3, 0},
        {"qmips 8-bit W2 H1",      FT_QMIPS,     20,   64,  2, 1,  10, 2, 0},
        // Partial last ping: the file ends inside ping 19's header, just
        // before its sample f, on sample f, inside the replaced run, and
        // just after its last sample.
        {"cut in header",          FT_TALVEN,    20,   64,  5, 3,  30, 3, 64 + 10},
        {"cut before sample f",    FT_TALVEN,    20,   64,  5, 3,  30, 3, 64 - 29},
        {"cut after sample f",     FT_TALVEN,    20,   64,  5, 3,  30, 3, 64 - 30},
        {"cut inside run",         FT_TALVEN,    20,   64,  5, 3,  30, 3, 64 - 31},
        {"cut after run",          FT_TALVEN,    20,   64,  5, 3,  30, 3, 64 - 32},
        {"undefined cut",          FT_UNDEFINED, 20,   48,  3, 2,  24, 3, 48 - 24},
        // A window as tall as the file, and one taller.
        {"H = pings - 1",          FT_TALVEN,    12,   64,  3, 11, 20, 1, 0},
        {"H = pings",              FT_TALVEN,    12,   64,  3, 12, 20, 1, 0},
        {"H above pings",          FT_TALVEN,    12,   64,  3, 40, 20, 1, 0},
    };
    unsigned seed = 1;
    for (bool view : {true, false})
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(view ? "stored through a view" : "positioned writes");
        filter_view_files(view);
        Fixture fx = make_fixture(tmp, "orig", c.fileType, c.pings, c.samples, seed++);
        if (c.cut)
            truncate_to(fx.path, size_of(fx.path) - c.cut);
        std::string mine = copy_of(tmp, fx.path, "mine");
        std::string ref = copy_of(tmp, fx.path, "ref");
        FilterParams p{c.W, c.H, c.p, c.R};
        ASSERT_EQ(filter_problem(fx.g, p), nullptr);

        FilterOutcome out = run_filter(mine, fx.g, p);
        long long refChanged = reference_filter(ref, fx.g, p);

        EXPECT_EQ(out.status, FilterStatus::Done);
        EXPECT_EQ(out.pingsChanged, refChanged);
        EXPECT_EQ(out.pingsToChange, refChanged);
        std::vector<unsigned char> before = read_all(fx.path);
        std::vector<unsigned char> after = read_all(mine);
        EXPECT_TRUE(after == read_all(ref)) << "the file differs from the byte-at-a-time run";
        expect_only_runs_changed(before, after, fx.g, p, refChanged);
        if (refChanged > 0) {
            EXPECT_FALSE(after == before) << "nothing was changed";
        }
    }
}

TEST_F(FilterTest, WorkedExampleTheFeatureColumnNeverEntersTheMedian)
{
    // W = 3, H = 3, R = 1, p = 100 in a TALVEN file: the window of ping k is
    // samples 100 to 102 of pings k to k + 2 without 101. Ping n holds
    // 10 + n, a bright feature 250 and 40 there; each window row gives
    // 10 + n twice (sample 100 and its copy in the centre slot) and 40, so
    // the nine slots sort to 10+k 10+k 11+k 11+k 12+k ... and the median
    // is 12 + k. Had the feature entered, it would be 40.
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 6, 256, 3);
    for (int n = 0; n < 6; n++) {
        unsigned char row[] = {(unsigned char)(10 + n), 250, 40};
        patch_bytes(fx.path, sample_offset(fx.g, n, 100), row, 3);
    }
    std::vector<unsigned char> before = read_all(fx.path);
    FilterParams p{3, 3, 100, 1};
    FilterOutcome out = run_filter(fx.path, fx.g, p);
    EXPECT_EQ(out.status, FilterStatus::Done);
    EXPECT_EQ(out.pingsChanged, 3);
    std::vector<unsigned char> after = read_all(fx.path);
    for (int k = 0; k < 6; k++) {
        size_t at = (size_t)k * fx.g.scansize + 356;  // sample 100 of ping k
        EXPECT_EQ(after[at], k < 3 ? 12 + k : 10 + k) << "ping " << k;
        EXPECT_EQ(after[at + 1], 250) << "the feature column itself is not replaced";
    }
    expect_only_runs_changed(before, after, fx.g, p, 3);
}

TEST_F(FilterTest, EvenRunStartsOneSampleBeforeThePick)
{
    // R = 2, p = 100: the window starts at sample 100, the run is 99 and 100.
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 5, 256, 4);
    for (int n = 0; n < 5; n++) {
        unsigned char row[] = {1, 2, 7, 9, 9, 1};  // samples 98 to 103
        patch_bytes(fx.path, sample_offset(fx.g, n, 98), row, sizeof row);
    }
    // Window columns: samples 100 (7), 101 (the centre of W = 3, a copy
    // of 7) and 102 (9); over H = 2 rows: 7 7 7 7 9 9, median 7.
    FilterParams p{3, 2, 100, 2};
    EXPECT_EQ(run_filter(fx.path, fx.g, p).pingsChanged, 3);
    std::vector<unsigned char> after = read_all(fx.path);
    for (int k = 0; k < 5; k++) {
        const unsigned char *s = &after[(size_t)sample_offset(fx.g, k, 98)];
        std::vector<unsigned char> got(s, s + 6);
        std::vector<unsigned char> want = k < 3 ? std::vector<unsigned char>{1, 7, 7, 9, 9, 1}
                                                : std::vector<unsigned char>{1, 2, 7, 9, 9, 1};
        EXPECT_EQ(got, want) << "ping " << k;
    }
}

TEST_F(FilterTest, FileOfHPingsOrFewerIsNotChanged)
{
    for (int pings : {1, 3, 4}) {
        SCOPED_TRACE(pings);
        Fixture fx = make_fixture(tmp, "f", FT_TALVEN, pings, 64, 5);
        std::vector<unsigned char> before = read_all(fx.path);
        FilterOutcome out = run_filter(fx.path, fx.g, FilterParams{3, 4, 30, 1});
        EXPECT_EQ(out.status, FilterStatus::Done);
        EXPECT_EQ(out.pingsToChange, 0);
        EXPECT_FALSE(filter_outcome_message(out).empty()) << "the user is told nothing changed";
        EXPECT_TRUE(read_all(fx.path) == before);
    }
}

TEST_F(FilterTest, RefusesBadValuesAndChangesNothing)
{
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 12, 64, 6);
    const SurveyLayout g = fx.g;
    SurveyLayout sixteen = g;
    sixteen.bitsPerPixel = 16;
    SurveyLayout unknown = g;
    unknown.bitsPerPixel = 0;
    SurveyLayout overlapping = g;
    overlapping.datasize = g.scansize - g.headsize + 1;  // samples past the record
    // Pings found through an index (packets of varying size), here placed
    // where the records are: the filter's arithmetic does not hold there.
    struct SameAsRecords : PingIndex {
        SurveyLayout l;
        explicit SameAsRecords(const SurveyLayout &r) : l(r) {}
        long long pings() const override { return 12; }
        bool holds(long long n) const override { return n >= 0 && n < 12; }
        long long header_at(long long n) const override { return l.ping_at(n); }
        long long samples_at(long long n) const override { return l.samples_at(n); }
        int samples_in(long long) const override { return l.datasize; }
        PingSides sides(long long n) const override
        {
            PingSides s;
            s.at[0] = l.samples_at(n);
            s.at[1] = s.at[0] + l.datasize / 2;
            s.count[0] = s.count[1] = l.datasize / 2;
            return s;
        }
    };
    SurveyLayout indexed = g;
    indexed.index = std::make_shared<SameAsRecords>(g);
    struct Bad {
        const char *name;
        SurveyLayout g;
        FilterParams p;
    } bad[] = {
        {"W 1",                     g, {1, 3, 30, 1}},
        {"W 0 (no number typed)",   g, {0, 3, 30, 1}},
        {"H 0",                     g, {3, 0, 30, 1}},
        {"H negative",              g, {3, -2, 30, 1}},
        {"R 0",                     g, {3, 3, 30, 0}},
        {"pick in the margin",      g, {3, 3, -4, 1}},
        {"pick past the samples",   g, {3, 3, 64, 1}},
        {"window past the right",   g, {5, 3, 60, 1}},   // samples 60 to 64
        {"run past the left",       g, {3, 3, 1, 4}},    // run -1 to 2
        {"window past the left",    g, {3, 3, 0, 3}},    // f = -1
        {"run past the right",      g, {3, 3, 62, 5}},   // run 60 to 64
        {"window too large",        g, {64, 1 << 20, 30, 1}},
        {"16-bit samples",          sixteen, {3, 3, 30, 1}},
        {"sample size unknown",     unknown, {3, 3, 30, 1}},
        {"samples past the record", overlapping, {3, 3, 30, 1}},
        {"pings through an index",  indexed, {3, 3, 30, 1}},
    };
    std::vector<unsigned char> before = read_all(fx.path);
    faults.writes = 0;
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        const char *why = filter_problem(b.g, b.p);
        ASSERT_NE(why, nullptr);
        FilterOutcome out = run_filter(fx.path, b.g, b.p);
        EXPECT_EQ(out.status, FilterStatus::Refused);
        EXPECT_EQ(filter_outcome_message(out), why);
    }
    EXPECT_EQ(faults.writes, 0);
    EXPECT_TRUE(read_all(fx.path) == before);
}

TEST_F(FilterTest, RefusesAFileOpenReadOnly)
{
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 12, 64, 7);
    std::vector<unsigned char> before = read_all(fx.path);
    FilterOutcome out = run_filter(fx.path, fx.g, FilterParams{3, 3, 30, 1}, O_RDONLY);
    EXPECT_EQ(out.status, FilterStatus::Refused);
    EXPECT_NE(filter_outcome_message(out).find("read-only"), std::string::npos);
    EXPECT_TRUE(read_all(fx.path) == before);
}

TEST_F(FilterTest, ParsesOnlyWholeNumbers)
{
    struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"5", true, 5},    {" 12 ", true, 12}, {"-3", true, -3}, {"+4", true, 4},
        {"", false, 0},    {"  ", false, 0},   {"abc", false, 0}, {"12abc", false, 0},
        {"1.5", false, 0}, {"0x10", false, 0},
        // Whole numbers beyond int: held at its ends, for the limits to refuse.
        {"99999999999", true, INT_MAX}, {" -99999999999 ", true, INT_MIN},
        {"2147483648", true, INT_MAX}, {"99999999999x", false, 0},
    };
    for (const auto &c : cases) {
        int v = -999;
        EXPECT_EQ(parse_filter_number(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_FALSE(parse_filter_number(nullptr, nullptr));
}

// A failing write stops the run; the pings before it are changed and the
// count says so; the rest of the file is as it was.
TEST_F(FilterTest, FailedAndShortWritesStopTheRunAndCountThePingsChanged)
{
    filter_view_files(false);  // the writes that can fail and fall short
    const FilterParams p{3, 2, 30, 3};
    struct {
        const char *name;
        long long after;  // writes that succeed first
        bool shortWrite;
    } cases[] = {
        {"first write fails", 0, false},
        {"fails part way", 7, false},
        {"short first write", 0, true},
        {"short write part way", 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 20, 64, 8);
        std::string ref = copy_of(tmp, fx.path, "ref");
        std::vector<unsigned char> before = read_all(fx.path);
        faults = Faults{};
        faults.writesLeft = c.after;
        faults.shortWrite = c.shortWrite;
        FilterOutcome out = run_filter(fx.path, fx.g, p);
        // What was changed before the failure is made durable all the same.
        EXPECT_EQ(faults.syncs, 1);
        faults = Faults{};
        EXPECT_EQ(out.status, FilterStatus::WriteFailed);
        EXPECT_EQ(out.pingsChanged, c.after);
        EXPECT_EQ(out.pingsToChange, 18);
        EXPECT_EQ(out.error, c.shortWrite ? ENOSPC : EIO);
        std::string msg = filter_outcome_message(out);
        EXPECT_NE(msg.find(std::to_string(c.after) + " of 18 pings"), std::string::npos) << msg;

        // The pings before the fault hold what the full run gives them.
        reference_filter(ref, fx.g, p);
        std::vector<unsigned char> full = read_all(ref), after = read_all(fx.path);
        long long partEnd = sample_offset(fx.g, c.after, 0);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + partEnd, full.begin()));
        // The run of the ping at the fault keeps at most the one byte of
        // a short write; nothing after it is touched.
        long long runStart = sample_offset(fx.g, c.after, 29);
        EXPECT_TRUE(std::equal(after.begin() + runStart + 1, after.end(),
                               before.begin() + runStart + 1));
    }
}

TEST_F(FilterTest, ShortWritesThatProgressAreFinished)
{
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 20, 64, 9);
    std::string ref = copy_of(tmp, fx.path, "ref");
    const FilterParams p{4, 3, 30, 3};
    filter_view_files(false);
    faults.halfWrites = 1000;
    FilterOutcome out = run_filter(fx.path, fx.g, p);
    EXPECT_EQ(out.status, FilterStatus::Done);
    reference_filter(ref, fx.g, p);
    EXPECT_TRUE(read_all(fx.path) == read_all(ref));
}

TEST_F(FilterTest, FailedReadAndFailedSyncAreReported)
{
    // A file of many blocks, so that a read can fail after some pings
    // have been written.
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 3000, 1024, 10);
    const FilterParams p{5, 5, 500, 3};
    filter_view_files(false);  // reads through a buffer, which can fail
    faults.readsLeft = 1;
    FilterOutcome out = run_filter(fx.path, fx.g, p);
    EXPECT_EQ(out.status, FilterStatus::ReadFailed);
    EXPECT_EQ(out.error, EIO);
    EXPECT_GT(out.pingsChanged, 0);
    EXPECT_LT(out.pingsChanged, out.pingsToChange);
    EXPECT_NE(filter_outcome_message(out).find(std::to_string(out.pingsChanged) + " of " +
                                               std::to_string(out.pingsToChange)),
              std::string::npos);

    faults = Faults{};
    faults.failSync = true;
    out = run_filter(fx.path, fx.g, p);
    EXPECT_EQ(out.status, FilterStatus::SyncFailed);
    EXPECT_EQ(out.pingsChanged, 2995);
    EXPECT_NE(filter_outcome_message(out).find("disk"), std::string::npos);
}

// Through a view, a page that can no longer be had stops the work like a
// failed read or write: here the file has been cut short by another
// program. The signal handler in place before is back afterwards.
TEST_F(FilterTest, PagesCutOffUnderTheViewStopTheRun)
{
    struct sigaction before {};
    sigaction(SIGBUS, nullptr, &before);

    // Storing runs past the new end: stores on the page that holds the
    // end raise no fault but do not reach the file, so only the runs wholly
    // in the file count as stored.
    Fixture fx = make_fixture(tmp, "f", FT_TALVEN, 3000, 1024, 12);
    const long long cut = 300 * 1280 + 100;
    truncate_to(fx.path, cut);
    long long whole = 0;
    while (sample_offset(fx.g, whole, 499) + 3 <= cut)
        whole++;
    std::vector<unsigned char> medians(2000, 77);
    int fd = open(fx.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int err = 0;
    EXPECT_EQ(replace_sample_runs(fd, fx.g, 0, 2000, 499, 3, medians.data(), &err), whole);
    EXPECT_EQ(err, EIO);
    close(fd);
    std::vector<unsigned char> after = read_all(fx.path);
    EXPECT_EQ((long long)after.size(), cut) << "the file grew";
    EXPECT_EQ(after[(size_t)sample_offset(fx.g, 299, 501)], 77) << "the last run in the file";

    // A file of several chunks' worth cut short by another program while
    // the filter works on it, when the first chunk's runs have been stored.
    // Two threads find the medians, the filter and a second one a chunk
    // ahead of it, and the second may already have read the rows of the
    // cut-off pings: the cut is then met when their runs are stored. Either
    // way the run stops with the pings before the stop changed exactly as
    // the rule says and the rest of what is left of the file untouched.
    struct CutCase {
        const char *name;
        int pings;
        long long keptPings;  // the file is cut to this many pings,
        long long trim;       // less these bytes
        bool storing;         // the cut may be met when storing runs
    };
    const CutCase cuts[] = {
        {"1: in the chunk after the first", 9000, 7000, 0, true},
        // Several chunks on, in the rows of a chunk the second thread can
        // only start once the first chunks are stored: met when reading.
        {"2: three chunks on", 30000, 22000, 0, false},
        // The last rows lie past the new end but on the page that holds
        // it: they read as zeros without a fault, and their medians would
        // not be the file's.
        {"3: the last rows, on the page of the new end", 30000, 30000, 2000, false},
    };
    const FilterParams cp{5, 5, 500, 3};
    for (const CutCase &c : cuts) {
        SCOPED_TRACE(c.name);
        Fixture big = make_fixture(tmp, "big", FT_TALVEN, c.pings, 1024, 13);
        const std::vector<unsigned char> original = read_all(big.path);
        std::string ref = copy_of(tmp, big.path, "ref");
        reference_filter(ref, big.g, cp);
        const std::vector<unsigned char> filtered = read_all(ref);
        const long long keptBytes =
            big.g.fileHeaderSize + c.keptPings * big.g.scansize - c.trim;

        fd = open(big.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct Cut {
            std::string path;
            long long size;
            bool done = false;
        } cutter{big.path, keptBytes};
        FilterOutcome out = filter_file(
            fd, big.g, cp,
            [](void *k, long long, long long) {
                auto *cut = static_cast<Cut *>(k);
                if (!cut->done)
                    cut->done = truncate(cut->path.c_str(), cut->size) == 0;
            },
            &cutter);
        close(fd);
        ASSERT_TRUE(cutter.done);
        EXPECT_TRUE(out.status == FilterStatus::ReadFailed ||
                    (c.storing && out.status == FilterStatus::WriteFailed))
            << "status " << (int)out.status;
        EXPECT_EQ(out.error, EIO);
        EXPECT_EQ(out.pingsToChange, c.pings - 5);
        EXPECT_GT(out.pingsChanged, 0);
        EXPECT_LE(sample_offset(big.g, out.pingsChanged - 1, 499) + 3, keptBytes)
            << "a run past the new end was counted as changed";

        std::vector<unsigned char> want(original.begin(), original.begin() + keptBytes);
        const long long changedBytes =
            std::min(keptBytes, big.g.fileHeaderSize + out.pingsChanged * big.g.scansize);
        std::copy(filtered.begin(), filtered.begin() + changedBytes, want.begin());
        EXPECT_TRUE(read_all(big.path) == want)
            << "the pings before the stop must be filtered, the rest untouched";
    }

    struct sigaction after_ {};
    sigaction(SIGBUS, nullptr, &after_);
    EXPECT_EQ(after_.sa_handler, before.sa_handler);
}

// Another program cuts the file short after a stretch was read and before
// it is written back (or between two writes of single runs): the stretch
// must not make the file long again, and the run stops with EIO, the runs
// in what is left of the file stored and nothing else changed.
TEST_F(FilterTest, AFileCutShortBetweenReadingAndWritingIsNotExtended)
{
    struct CutCase {
        const char *name;
        int samples;        // per ping; above 8 KiB records, one write per run
        bool wholeFilter;   // filter_file, else replace_sample_runs alone
        long long calls;    // reads and writes before the cut
    };
    const CutCase cases[] = {
        {"the filter's stretch, read once and written back", 1024, true, 1},
        {"runs stored alone: their stretch read, then written", 1024, false, 1},
        {"long records: one write per run", 9000, false, 5},
    };
    const FilterParams p{5, 5, 500, 3};
    const int pings = 3000;
    const long long keptPings = 1000;  // runs of pings before it lie in what is left
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx = make_fixture(tmp, "f", FT_TALVEN, pings, c.samples, 21);
        const long long cut = sample_offset(fx.g, keptPings, 0);
        const std::vector<unsigned char> original = read_all(fx.path);
        std::string ref = copy_of(tmp, fx.path, "ref");
        reference_filter(ref, fx.g, p);
        const std::vector<unsigned char> filtered = read_all(ref);

        int fd = open(fx.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        faults.cutAfterCalls = c.calls;
        faults.cutTo = cut;
        long long stored;
        int err = 0;
        std::vector<unsigned char> medians(pings, 77);
        if (c.wholeFilter) {
            FilterOutcome out = filter_file(fd, fx.g, p, nullptr, nullptr);
            EXPECT_EQ(out.status, FilterStatus::WriteFailed);
            EXPECT_NE(filter_outcome_message(out).find("Writing to the sonar file failed"),
                      std::string::npos);
            stored = out.pingsChanged;
            err = out.error;
        } else {
            stored = replace_sample_runs(fd, fx.g, 0, pings, p.pixelLocation - 1, p.pixReplace,
                                         medians.data(), &err);
        }
        close(fd);
        EXPECT_EQ(faults.cutAfterCalls, 0) << "the file was never cut";
        EXPECT_EQ(err, EIO);
        EXPECT_GT(stored, 0);
        EXPECT_LE(stored, keptPings);

        const std::vector<unsigned char> after = read_all(fx.path);
        ASSERT_EQ((long long)after.size(), cut) << "the file was made long again";
        std::vector<unsigned char> want(original.begin(), original.begin() + cut);
        if (c.wholeFilter) {
            const long long changedBytes = sample_offset(fx.g, stored, 0);
            std::copy(filtered.begin(), filtered.begin() + changedBytes, want.begin());
        } else {
            for (long long k = 0; k < stored; k++)
                for (int t = 0; t < p.pixReplace; t++)
                    want[(size_t)sample_offset(fx.g, k, p.pixelLocation - 1 + t)] = 77;
        }
        EXPECT_TRUE(after == want) << "the runs stored, and nothing else changed";
    }
}

TEST_F(FilterTest, ManyBlocksLeaveThePositionAndReportProgress)
{
    // Files of several blocks and views (8 MiB each, made ahead of the
    // filter by a helper thread): the seams between them must not show in
    // the result, whether the window is short or so tall that its runs lie
    // in an earlier view than its rows, and a file that does not end on a
    // whole ping included.
    struct Case {
        const char *name;
        int pings, samples;
        long long cut;  // bytes taken off the end
        FilterParams p;
    };
    const Case cases[] = {
        {"1: two views, a partial last ping", 9000, 1024, 700, {5, 5, 700, 3}},
        {"2: five views", 30000, 1024, 0, {3, 3, 300, 4}},
        {"3: rows more than a view ahead of their runs", 700, 32768, 0, {2, 300, 9000, 1}},
        {"4: long pings, few per view", 1400, 32768, 5000, {4, 3, 20000, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx = make_fixture(tmp, "f", FT_TALVEN, c.pings, c.samples, 11);
        truncate_to(fx.path, size_of(fx.path) - c.cut);
        std::string ref = copy_of(tmp, fx.path, "ref");
        const long long expected = reference_filter(ref, fx.g, c.p);
        ASSERT_GT(expected, 0);
        const std::vector<unsigned char> want = read_all(ref);
        for (bool view : {true, false}) {
            SCOPED_TRACE(view ? "through a view" : "through a buffer");
            filter_view_files(view);
            std::string mine = copy_of(tmp, fx.path, "mine");
            int fd = open(mine.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, 12345, SEEK_SET), 12345);
            struct Seen {
                std::vector<long long> done;
                long long total = 0;
            } seen;
            FilterOutcome out = filter_file(
                fd, fx.g, c.p,
                [](void *s, long long done, long long total) {
                    static_cast<Seen *>(s)->done.push_back(done);
                    static_cast<Seen *>(s)->total = total;
                },
                &seen);
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 12345) << "the file position moved";
            close(fd);
            EXPECT_EQ(out.status, FilterStatus::Done);
            EXPECT_EQ(out.pingsChanged, expected);
            EXPECT_TRUE(read_all(mine) == want);
            ASSERT_GE(seen.done.size(), 2u);
            EXPECT_TRUE(std::is_sorted(seen.done.begin(), seen.done.end()));
            EXPECT_EQ(seen.total, size_of(mine));
            EXPECT_EQ(seen.done.back(), out.pingsChanged * fx.g.scansize);
        }
    }
}

}  // namespace
