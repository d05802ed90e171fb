// What the benchmark programs share: the clock, the summaries of a set of
// timed runs, reading a file's bytes, a scratch folder whose files are
// removed at exit (Ctrl-C included), cat as the yardstick of reading a
// whole file, and the processor time and resident size of this process.
// Nothing here touches X; benchx.h has the viewer-side helpers.
#ifndef QUORVIN_BENCH_BENCHUTIL_H
#define QUORVIN_BENCH_BENCHUTIL_H

#include <string>
#include <vector>

#include <sys/types.h>

// Milliseconds of a steady clock (only differences mean anything).
double now_ms();

// Milliseconds of processor time (user + system) this process has used.
double own_cpu_ms();

// The smallest, middle and largest of a set of timings; all 0 when empty.
// The median of an even count is the mean of the two middle values.
struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v);
double median(const std::vector<double> &v);
double best(const std::vector<double> &v);
// "min/median/max" with two decimals.
std::string spread_text(const std::vector<double> &v);

// Reads `bytes` bytes at `offset` with pread() calls of at most `chunk`
// bytes, each landing at `buf` (which needs `chunk` bytes): the cost of
// reading them, not the bytes. False on an error or an early end of file.
bool read_exactly(int fd, off_t offset, long long bytes, unsigned char *buf, size_t chunk);

// Reads `bytes` bytes at `offset` into buf[0 .. bytes), going on after
// short reads. False on an error or an early end of file.
bool pread_all(int fd, unsigned char *buf, size_t bytes, off_t offset);

// The size of the open file, or -1.
long long file_size(int fd);

// Reads the whole file once so that later reads find it in the page cache;
// returns the share of its pages resident afterwards (0 to 1), or -1 when
// it cannot be read. warm_and_say prints a note when pages did not stay.
double warm_page_cache(const std::string &path);
void warm_and_say(const std::string &path, const char *name);

// Runs `cat path` with its output to /dev/null: wall time in ms, or -1 on
// failure; `cpu`, when given, receives cat's processor time in ms.
double time_cat(const std::string &path, double *cpu = nullptr);

// This process's resident size in KiB (VmRSS), or -1.
long resident_kib();

// The folder for generated files: $TMPDIR, else /tmp.
std::string default_bench_dir();

// A private folder made under a given one, holding the generated files;
// whatever it holds is removed when the program ends, is interrupted
// (SIGINT, SIGTERM, SIGHUP) or calls remove_all. One at a time.
namespace scratch {
// Makes `prefix`-XXXXXX under `dir`; its path, or "" (errno set).
std::string make(const std::string &dir, const char *prefix);
// Path of a file in the folder, remembered for removal (at most 16).
std::string file(const char *name);
// Removes one remembered file now.
void remove(const std::string &path);
// Removes every remembered file and the folder.
void remove_all();
}  // namespace scratch

#endif
