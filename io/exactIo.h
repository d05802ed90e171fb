// Whole reads and writes of a file, without the toolkit.
//
// Every part of the viewer that reads or writes a file by offset goes
// through these loops, so that a short transfer means one thing
// everywhere: a call that moves fewer bytes than asked is simply called
// again for the rest, an interrupted call (EINTR) is retried, and
//   - a read that meets the end of the file stops there: read_exact fails
//     with errno 0, read_up_to returns the bytes it got;
//   - a write the file takes no byte of (a full disk or device, a file
//     size limit) fails with errno ENOSPC; any other failure keeps the
//     errno of the call that failed.
// None of them moves the file's position except read_from_position and
// write_all, which read and write at it (for a reader walking the file,
// for pipes and files made anew).
#ifndef QUORVIN_IO_EXACTIO_H
#define QUORVIN_IO_EXACTIO_H

#include <cstddef>

// Reads exactly `n` bytes at `at` with pread. False on an error (errno
// set) or at the end of the file before `n` bytes (errno 0); what was read
// by then is in buf.
bool read_exact(int fd, void *buf, size_t n, long long at);

// Reads up to `n` bytes at `at` with pread, stopping early only at the end
// of the file. Returns the bytes read, or -1 on an error (errno set).
long long read_up_to(int fd, void *buf, size_t n, long long at);

// Reads up to `n` bytes at the file's position with read(), moving it past
// them, as read_up_to otherwise but that it returns the bytes read in
// every case: stopped early at the end of the file errno is 0, at an error
// it is set.
size_t read_from_position(int fd, void *buf, size_t n);

// Writes all `n` bytes at `at` with pwrite. False with errno set when a
// write fails, ENOSPC when the file takes no more bytes; *written (when
// given) is then the bytes that went in before the failure.
bool write_exact(int fd, const void *buf, size_t n, long long at, size_t *written = nullptr);

// Writes all `n` bytes at the file's position with write(), as
// write_exact otherwise.
bool write_all(int fd, const void *buf, size_t n);

#endif
