// The writable shared view of the sonar file that the feature filter reads
// its windows from and stores its runs through: shared by the median filter
// (features/filter.cc) and the run store (features/runStore.cc).
#ifndef QUORVIN_FEATURES_FILTERVIEW_H
#define QUORVIN_FEATURES_FILTERVIEW_H

#include <csetjmp>
#include <csignal>

namespace filter_view {

// Whether runs are stored through a writable view of the file's pages
// (the default) or written with one pwrite per ping; filter_view_files.
extern bool storeThroughView;

// Views of the file start and end on 2 MiB boundaries (the largest folios
// the page cache keeps on x86-64), so that the kernel can map the cache's
// large folios whole rather than fault on every 4 KiB page, and cover at
// least kViewBytes.
constexpr long long kViewAlign = 2LL << 20;
constexpr long long kViewBytes = 8LL << 20;

// During a run of filter_file, the whole file (its reads and the stores of
// replace_sample_runs then share one view); otherwise the stretch one call
// of replace_sample_runs needs, let go when it is done.
struct View {
    int fd = -1;
    long long start = 0, end = 0;  // file bytes covered
    unsigned char *base = nullptr; // byte `start`
};
extern View view;
// True while filter_file holds its whole-file view.
extern bool runHoldsView;

void drop_view();

// Byte `from` of fd's file in the view, made anew when the present one
// does not cover bytes from to to - 1. NULL when fd is not a regular file
// or cannot be mapped, and when a run's view does not cover them (it is
// never let go before the run ends: its helper works on its pages).
unsigned char *view_at(int fd, long long from, long long to);

// Touching a page of the view raises SIGBUS when the page cannot be had:
// the file was cut short by another program, the disk failed, or it has
// no room for a block that was a hole. The access jumps back then. The
// signal goes to the thread that touched the page, so each thread reading
// the view has its own place to jump back to.
extern thread_local sigjmp_buf viewFault;
extern thread_local volatile sig_atomic_t viewGuarded;

// Puts the handler in place for its lifetime; whatever handled SIGBUS
// before gets it back afterwards.
struct FaultGuard {
    struct sigaction before {};
    FaultGuard();
    ~FaultGuard();
};

}  // namespace filter_view

#endif
