// Past-the-end guards for views of files and read buffers; see the header.
#include "harness/guarded_io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVIN_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVIN_GUARD_ASAN 1
#endif
#endif
#ifdef QUORVIN_GUARD_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" {
void *__real_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int __real_munmap(void *addr, size_t length);
ssize_t __real_read(int fd, void *buf, size_t count);
}

namespace {

// A view handed out with a guard: the address the caller got and the
// whole reservation (view pages and the guard page) behind it.
struct GuardedView {
    void *given;
    char *region;
    size_t regionBytes;
};

// A read buffer whose tail is fenced off.
struct FencedTail {
    char *start;
    size_t bytes;
};

std::mutex lock;
std::vector<GuardedView> views;
std::vector<FencedTail> tails;
ViewGuard mode = ViewGuard::PageAfter;
int viewCount = 0;
int readGuards = 0;

size_t page_bytes()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? (size_t)page : 4096;
}

void mark_unaddressable(char *start, size_t bytes)
{
#ifdef QUORVIN_GUARD_ASAN
    ASAN_POISON_MEMORY_REGION(start, bytes);
#else
    (void)start;
    (void)bytes;
#endif
}

void mark_addressable(char *start, size_t bytes)
{
#ifdef QUORVIN_GUARD_ASAN
    ASAN_UNPOISON_MEMORY_REGION(start, bytes);
#else
    (void)start;
    (void)bytes;
#endif
}

// Fills `bytes` bytes at `to` from the file at `offset`; what the file does
// not hold stays 0, as a mapping past the end of a file reads.
bool copy_file_bytes(int fd, off_t offset, char *to, size_t bytes)
{
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(fd, to + done, bytes - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return true;
}

// A view of `length` bytes of the file from `offset`, followed by an
// inaccessible page; MAP_FAILED with errno set when it cannot be made.
void *guarded_view(size_t length, int flags, int fd, off_t offset)
{
    const size_t page = page_bytes();
    const size_t viewPages = (length + page - 1) / page;
    const size_t regionBytes = (viewPages + 1) * page;
    void *reserved = __real_mmap(nullptr, regionBytes, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return MAP_FAILED;
    char *region = static_cast<char *>(reserved);
    void *given = nullptr;
    if (mode == ViewGuard::PageAfter) {
        given = __real_mmap(region, viewPages * page, PROT_READ, flags | MAP_FIXED, fd, offset);
    } else {
        given = region + viewPages * page - length;
        if (mprotect(region, viewPages * page, PROT_READ | PROT_WRITE) != 0 ||
            !copy_file_bytes(fd, offset, static_cast<char *>(given), length) ||
            mprotect(region, viewPages * page, PROT_READ) != 0)
            given = MAP_FAILED;
    }
    if (given == MAP_FAILED) {
        int saved = errno;
        __real_munmap(region, regionBytes);
        errno = saved;
        return MAP_FAILED;
    }
    views.push_back({given, region, regionBytes});
    viewCount++;
    return given;
}

}  // namespace

void guard_views(ViewGuard how)
{
    std::lock_guard<std::mutex> hold(lock);
    mode = how;
}

int guarded_view_count()
{
    std::lock_guard<std::mutex> hold(lock);
    return viewCount;
}

bool read_tails_guarded()
{
#ifdef QUORVIN_GUARD_ASAN
    return true;
#else
    return false;
#endif
}

ReadTailGuard::ReadTailGuard()
{
    std::lock_guard<std::mutex> hold(lock);
    readGuards++;
}

ReadTailGuard::~ReadTailGuard()
{
    std::lock_guard<std::mutex> hold(lock);
    if (--readGuards > 0)
        return;
    for (const FencedTail &t : tails)
        mark_addressable(t.start, t.bytes);
    tails.clear();
}

extern "C" void *__wrap_mmap(void *addr, size_t length, int prot, int flags, int fd,
                             off_t offset)
{
    // Only read-only views of files that the caller lets the system place.
    if (fd < 0 || addr != nullptr || length == 0 || prot != PROT_READ || (flags & MAP_FIXED))
        return __real_mmap(addr, length, prot, flags, fd, offset);
    std::lock_guard<std::mutex> hold(lock);
    return guarded_view(length, flags, fd, offset);
}

extern "C" int __wrap_munmap(void *addr, size_t length)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t k = 0; k < views.size(); k++) {
            if (views[k].given != addr)
                continue;
            GuardedView v = views[k];
            views.erase(views.begin() + (std::ptrdiff_t)k);
            return __real_munmap(v.region, v.regionBytes);
        }
    }
    return __real_munmap(addr, length);
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (readGuards == 0)
            return __real_read(fd, buf, count);
    }
    char *start = static_cast<char *>(buf);
    mark_addressable(start, count);
    ssize_t n = __real_read(fd, buf, count);
    if (n >= 0 && (size_t)n < count) {
        std::lock_guard<std::mutex> hold(lock);
        mark_unaddressable(start + n, count - (size_t)n);
        tails.push_back({start + n, count - (size_t)n});
    }
    return n;
}
