// The column median filter over arbitrary files, record sizes and window
// parameters, storing through a view of the file or with positioned
// writes, and the median itself on arbitrary bytes.
//
// Input: 16 bytes of parameters, then the file.
//   0      bit 0: store through a view of the file (else positioned
//          writes); bit 1: 16-bit samples; bit 2: make the run durable
//          (fsync); bit 3: record sizes as typed (else the samples fit in
//          the record); bit 4: the file open for reading only
//   1-2    file header bytes (modulo 2048)
//   3-4    per-ping header bytes (modulo 512)
//   5-6    samples per ping - 1 (modulo 1024)
//   7-8    record bytes: past header and samples (modulo 64), or as typed
//          (1 + value modulo 4096)
//   9      window width; 10 window height; 13 samples replaced (int8 each)
//   11-12  picked sample (int16, modulo 1100)
//   14-15  bytes given to the median on their own - 1 (modulo 4096)
//
// Checked, comparing the whole file before and after: a refused run and a
// read-only file change no byte; an accepted run changes every ping whose
// window lies in the file and no other, and no byte outside the replaced
// runs (file header, per-ping headers, other samples, the last pings);
// each run holds one value, found among the window's samples; where it is
// cheap, the file equals that of the plain byte-at-a-time filter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "features/filter.h"
#include "reference_filter.h"
#include "fuzz/fuzz_input.h"
#include "harness/guarded_io.h"

namespace {

constexpr size_t kParameters = 16;
// Byte reads the plain filter may make for an input: it reads one byte per
// call, so only small runs are compared with it.
constexpr long long kMostReferenceReads = 20000;
// Window samples looked at for the range check of an input.
constexpr long long kMostWindowSamples = 1 << 20;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "filter fuzz: %s\n", what);
        std::abort();
    }
}

// All the bytes of the file open on fd, into `out` (buffers kept from
// input to input cost less than fresh ones).
int reopened(int fd, int flags)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, flags | O_CLOEXEC);
}

struct Progress {
    long long last = -1;
    long long total = -1;
    bool ok = true;
};

void on_progress(void *context, long long done, long long total)
{
    Progress &p = *static_cast<Progress *>(context);
    p.ok &= done >= p.last && done <= total && (p.total < 0 || total == p.total);
    p.last = done;
    p.total = total;
}

void check_median(const uint8_t *bytes, size_t available, int n)
{
    if (n < 1 || (size_t)n > available)
        return;
    std::vector<unsigned char> v(bytes, bytes + n), sorted(bytes, bytes + n);
    std::sort(sorted.begin(), sorted.end());
    check(c_median(v.data(), n) == sorted[(size_t)n / 2], "median is not element n / 2");
    check(v == sorted, "median left the bytes unsorted");
}

// The file after an accepted run against the file before it.
FUZZ_CHECKS void check_run(const SurveyLayout &g, const FilterParams &p, const uint8_t *file,
                           size_t fileBytes, const std::vector<unsigned char> &after,
                           const FilterOutcome &out)
{
    // Ping k is changed when sample f of ping k + H lies in the file.
    const int W = p.width, H = p.height, R = p.pixReplace;
    const long long f = p.pixelLocation - (R - 1) / 2;
    const long long s = p.pixelLocation - R / 2;
    const long long scanBytes = g.scansize;
    auto offset = [&](long long n, long long x) {
        return g.fileHeaderSize + n * scanBytes + g.headsize + x;
    };
    const long long firstColumn = offset(0, f);
    const long long pingsWithColumn =
        (long long)fileBytes > firstColumn
            ? ((long long)fileBytes - firstColumn + scanBytes - 1) / scanBytes
            : 0;
    const long long pings = std::max(0LL, pingsWithColumn - H);
    check(out.pingsToChange == pings && out.pingsChanged == pings, "pings changed");
    check(after.size() == fileBytes, "the file changed size");

    // Nothing but the runs changed; each run holds one value.
    static std::vector<unsigned char> inRun;
    inRun.assign(fileBytes, 0);
    for (long long k = 0; k < pings; k++) {
        check(offset(k, s) >= offset(k, 0) && s + R <= g.datasize, "a run outside the samples");
        for (long long t = 0; t < R; t++) {
            long long at = offset(k, s + t);
            check(at < (long long)fileBytes, "a run past the end of the file");
            inRun[(size_t)at] = 1;
            check(after[(size_t)at] == after[(size_t)offset(k, s)], "a run of several values");
        }
    }
    for (size_t k = 0; k < fileBytes; k++)
        check(inRun[k] || after[k] == file[k], "a byte outside the replaced runs changed");

    // Each value lies within the window's samples (the centre column, never
    // read, copies a neighbour). Spread over the file when that is long.
    const long long window = (long long)W * H;
    const long long step = std::max(1LL, pings * window / kMostWindowSamples);
    for (long long k = 0; k < pings; k += step) {
        unsigned char lo = 255, hi = 0;
        for (int i = 0; i < H; i++)
            for (int j = 0; j < W; j++) {
                if (j == (W - 1) / 2)
                    continue;
                unsigned char v = file[offset(k + i, f + j)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        unsigned char m = after[(size_t)offset(k, s)];
        check(m >= lo && m <= hi, "a replaced value outside its window's samples");
    }

    // The plain filter, one byte per read and per write, on a copy.
    if (pings * (window + R) + window <= kMostReferenceReads) {
        int copy = file_of_bytes(file, fileBytes);
        if (copy >= 0) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", copy);
            check(reference_filter(path, g, p) == pings, "the plain filter changed other pings");
            static std::vector<unsigned char> plain;
            read_whole_file(copy, plain);
            check(plain == after, "the file differs from the plain filter's");
            close(copy);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    guard_views(ViewGuard::ExactEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t flags = in.u8();
    SurveyLayout g{};
    g.bitsPerPixel = (flags & 2) ? 16 : 8;
    g.fileHeaderSize = in.u16() % 2048;
    g.headsize = in.u16() % 512;
    g.datasize = 1 + in.u16() % 1024;
    int scan = in.u16();
    g.scansize = (flags & 8) ? 1 + scan % 4096 : g.headsize + g.datasize + scan % 64;
    FilterParams p{};
    p.width = (int8_t)in.u8();
    p.height = (int8_t)in.u8();
    p.pixelLocation = (int16_t)in.u16() % 1100;
    p.pixReplace = (int8_t)in.u8();
    int medianBytes = 1 + in.u16() % 4096;
    in.skip_to(kParameters);
    const uint8_t *file = in.rest();
    const size_t fileBytes = in.rest_size();

    check_median(file, fileBytes, medianBytes);

    int fd = file_of_bytes(file, fileBytes);
    if (fd < 0)
        return 0;
    const bool readOnly = (flags & 16) != 0;
    int work = readOnly ? reopened(fd, O_RDONLY) : fd;
    if (work < 0) {
        close(fd);
        return 0;
    }
    const off_t position = 11;
    lseek(work, position, SEEK_SET);
    filter_view_files((flags & 1) != 0);
    Progress progress;
    FilterOutcome out = filter_file(work, g, p, on_progress, &progress,
                                    (flags & 4) ? FilterSync::Durable : FilterSync::Caller);
    filter_view_files(true);
    check(lseek(work, 0, SEEK_CUR) == position, "the file position moved");
    static std::vector<unsigned char> after;
    read_whole_file(fd, after);
    if (work != fd)
        close(work);

    const char *problem = filter_problem(g, p);
    if (problem != nullptr || readOnly) {
        check(out.status == FilterStatus::Refused, "a run that should be refused was not");
        check(out.refusal != nullptr &&
                  std::strcmp(out.refusal, problem ? problem : FILTER_MSG_READ_ONLY) == 0,
              "refused for another reason");
        check(out.pingsChanged == 0, "a refused run changed pings");
        check(after == std::vector<unsigned char>(file, file + fileBytes),
              "a refused run changed the file");
        check(!filter_outcome_message(out).empty(), "a refusal says nothing");
        close(fd);
        return 0;
    }
    check(out.status == FilterStatus::Done, "a run over a sound file did not finish");
    check(progress.ok && progress.total == (long long)fileBytes,
          "progress goes back or past the end");

    check_run(g, p, file, fileBytes, after, out);
    close(fd);
    return 0;
}
