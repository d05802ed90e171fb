// Whole reads and writes of a file, without the toolkit.
#include "io/exactIo.h"

#include <cerrno>

#include <unistd.h>

namespace {

// The loop of every transfer: calls `step(done)` for the bytes after the
// first `done` until all `n` have gone, retrying an interrupted call.
// Returns the bytes moved; *failed when a call failed (errno set by it),
// and when a call moved nothing (errno `nothing`).
template <class Step>
size_t transfer(size_t n, int nothing, bool *failed, Step step)
{
    size_t done = 0;
    *failed = false;
    while (done < n) {
        ssize_t got = step(done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = nothing;
            *failed = got < 0 || nothing != 0;
            return done;
        }
        done += (size_t)got;
    }
    return done;
}

}  // namespace

bool read_exact(int fd, void *buf, size_t n, long long at)
{
    unsigned char *to = static_cast<unsigned char *>(buf);
    bool failed;
    size_t done = transfer(n, 0, &failed, [&](size_t d) {
        return pread(fd, to + d, n - d, (off_t)(at + (long long)d));
    });
    return !failed && done == n;
}

long long read_up_to(int fd, void *buf, size_t n, long long at)
{
    unsigned char *to = static_cast<unsigned char *>(buf);
    bool failed;
    size_t done = transfer(n, 0, &failed, [&](size_t d) {
        return pread(fd, to + d, n - d, (off_t)(at + (long long)d));
    });
    return failed ? -1 : (long long)done;
}

size_t read_from_position(int fd, void *buf, size_t n)
{
    unsigned char *to = static_cast<unsigned char *>(buf);
    bool failed;
    return transfer(n, 0, &failed, [&](size_t d) { return read(fd, to + d, n - d); });
}

bool write_exact(int fd, const void *buf, size_t n, long long at, size_t *written)
{
    const unsigned char *from = static_cast<const unsigned char *>(buf);
    bool failed;
    size_t done = transfer(n, ENOSPC, &failed, [&](size_t d) {
        return pwrite(fd, from + d, n - d, (off_t)(at + (long long)d));
    });
    if (written != nullptr)
        *written = done;
    return !failed;
}

bool write_all(int fd, const void *buf, size_t n)
{
    const unsigned char *from = static_cast<const unsigned char *>(buf);
    bool failed;
    transfer(n, ENOSPC, &failed, [&](size_t d) { return write(fd, from + d, n - d); });
    return !failed;
}
