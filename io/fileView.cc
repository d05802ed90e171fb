// A writable view of a file's pages and the guard of its accesses.
#include "io/fileView.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each thread's place to jump back to, and whether it is in a guarded
// call. The handler runs with SIGBUS unblocked (SA_NODEFER), so jumping
// out of it without restoring the signal mask leaves the mask as it was:
// no system call is needed to enter a guarded call.
thread_local sigjmp_buf faultJump;
thread_local volatile sig_atomic_t guarded = 0;

// The guard's handler is in place while any thread is in a guarded call;
// `before` is what was there before the first of them.
std::mutex handlerLock;
int guardedCalls = 0;
struct sigaction before {};

void on_fault(int sig, siginfo_t *info, void *context)
{
    if (guarded)
        siglongjmp(faultJump, 1);
    // Not ours: whoever handled SIGBUS before gets it, else it ends the
    // program as it would have.
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction != nullptr) {
            before.sa_sigaction(sig, info, context);
            return;
        }
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void hold_handler()
{
    std::lock_guard<std::mutex> hold(handlerLock);
    if (guardedCalls++ == 0) {
        struct sigaction guard {};
        guard.sa_sigaction = on_fault;
        guard.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&guard.sa_mask);
        sigaction(SIGBUS, &guard, &before);
    }
}

void release_handler()
{
    std::lock_guard<std::mutex> hold(handlerLock);
    if (--guardedCalls == 0)
        sigaction(SIGBUS, &before, nullptr);
}

}  // namespace

ViewGuardHold::ViewGuardHold()
{
    hold_handler();
}

ViewGuardHold::~ViewGuardHold()
{
    release_handler();
}

bool view_guarded(void (*work)(void *context), void *context)
{
    hold_handler();
    volatile bool whole = false;
    if (sigsetjmp(faultJump, 0) == 0) {
        guarded = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        work(context);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        whole = true;
    }
    guarded = 0;
    release_handler();
    return whole;
}

long long mappable_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const long long page = sysconf(_SC_PAGESIZE);
    return ((long long)st.st_size + page - 1) / page * page;
}

unsigned char *FileView::cover(int fd, long long from, long long to, long long limit)
{
    if (covers(fd, from, to))
        return base_ + (from - start_);
    drop();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || from < 0 || to <= from)
        return nullptr;
    const long long page = sysconf(_SC_PAGESIZE);
    limit = (limit + page - 1) / page * page;
    const long long start = from / kAlign * kAlign;
    const long long wanted = std::max(to, start + kLeast);
    const long long end = std::max(to, std::min((wanted + kAlign - 1) / kAlign * kAlign, limit));
    void *p = mmap(nullptr, (size_t)(end - start), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   (off_t)start);
    if (p == MAP_FAILED)
        return nullptr;
    fd_ = fd;
    start_ = start;
    end_ = end;
    base_ = static_cast<unsigned char *>(p);
    return base_ + (from - start_);
}

void FileView::drop()
{
    if (base_ != nullptr)
        munmap(base_, (size_t)(end_ - start_));
    fd_ = -1;
    start_ = end_ = 0;
    base_ = nullptr;
}
