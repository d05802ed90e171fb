// A writable view of a file's pages, and the guard that turns a page that
// cannot be had into a clean failure; without the toolkit.
//
// Storing a few bytes in every ping through a shared mapping costs the
// kernel a fault per folio where a positioned write costs a call per ping,
// so the editors that touch every ping (feature removal, and undo of it)
// store through a FileView. A page of a mapping that cannot be had raises
// SIGBUS on the access: the file was cut short by another program since
// the view was made, the disk failed, or it has no room for a block that
// was a hole. Every access to a view goes inside view_guarded, which turns
// that signal into a false return instead of the end of the program.
//
// An access past the file's end on the page that holds the end raises no
// fault: a store there never reaches the file, and a read sees zeros.
// Whoever stores or reads near a file that may have been cut short checks
// its size afterwards.
#ifndef QUORVIN_IO_FILEVIEW_H
#define QUORVIN_IO_FILEVIEW_H

#include <utility>

// Runs work(context) with SIGBUS from any page it touches turned into a
// jump back here: true when work ran to its end, false when it was cut
// short by a page that could not be had (whatever it did up to there
// stands, and locals it changed must be volatile to be trusted). Safe in
// any number of threads at once: each has its own place to jump back to,
// and the signal goes to the thread that touched the page. For the time
// of the call the process's SIGBUS handler is the guard's; a SIGBUS that
// comes from outside a guarded call goes to the handler that was there
// before. Calls may not nest within one thread.
bool view_guarded(void (*work)(void *context), void *context);

// Keeps the guard's handler in place for its lifetime, so that many
// guarded calls in a row (a store per range) cost no system call each.
class ViewGuardHold {
public:
    ViewGuardHold();
    ~ViewGuardHold();
    ViewGuardHold(const ViewGuardHold &) = delete;
    ViewGuardHold &operator=(const ViewGuardHold &) = delete;
};

// The same for a callable.
template <class Work>
bool view_guarded(Work &&work)
{
    return view_guarded([](void *w) { (*static_cast<Work *>(w))(); },
                        static_cast<void *>(&work));
}

// A writable shared view of a stretch of a file: one at a time, mapped
// anew when bytes outside it are asked for. Not shared between threads
// while it is being moved (reading through `at` from several threads is
// fine between calls of `cover`).
class FileView {
public:
    // Views start and end on 2 MiB boundaries (the largest folios the page
    // cache keeps on x86-64), so that the kernel can map the cache's large
    // folios whole rather than fault on every 4 KiB page, and cover at
    // least kLeast bytes where the file has them.
    static constexpr long long kAlign = 2LL << 20;
    static constexpr long long kLeast = 8LL << 20;

    FileView() = default;
    FileView(const FileView &) = delete;
    FileView &operator=(const FileView &) = delete;
    ~FileView() { drop(); }

    // Byte `from` of the file open on `fd` in the view, which is mapped
    // anew when it does not cover bytes from to to - 1. A new view covers
    // those, and beyond them no more than `limit` bytes of the file rounded
    // up to a page (the size the caller works to; pages past the file's
    // end, should it have been cut short since, raise the guarded SIGBUS
    // rather than lie outside the view). nullptr when fd is not a regular
    // file or cannot be mapped (a file open for reading only).
    unsigned char *cover(int fd, long long from, long long to, long long limit);

    // Lets the view go (a store through it still reaches the file).
    void drop();

    unsigned char *base() const { return base_; }
    long long start() const { return start_; }
    long long end() const { return end_; }
    bool covers(int fd, long long from, long long to) const
    {
        return base_ != nullptr && fd == fd_ && from >= start_ && to <= end_;
    }

private:
    int fd_ = -1;
    long long start_ = 0, end_ = 0;  // file bytes covered
    unsigned char *base_ = nullptr;  // byte start_
};

// A file's size rounded up to whole pages, what a view of all of it
// covers; -1 when fd is not a regular file.
long long mappable_size(int fd);

#endif
