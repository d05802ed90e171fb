// Reading a fuzz input: a few little-endian parameters at its start, then
// the bytes of a sonar file. An input shorter than its parameters reads
// zeros for the missing ones and holds an empty file.
#ifndef QUORVIN_FUZZ_FUZZ_INPUT_H
#define QUORVIN_FUZZ_FUZZ_INPUT_H

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// For a target's own checks that go over every pixel or byte: left out of
// the coverage feedback, which they would only slow down (their branches
// tell the search nothing about the code under test).
#define FUZZ_CHECKS __attribute__((noinline, no_sanitize("coverage")))

// Every byte of the file open on fd, read with positioned reads (the
// file's position does not move) into `out`, which keeps its storage from
// call to call; fewer when a read fails or the file is cut short meanwhile.
inline void read_whole_file(int fd, std::vector<unsigned char> &out)
{
    struct stat st;
    out.clear();
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return;
    out.resize((size_t)st.st_size);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = pread(fd, out.data() + done, out.size() - done, (off_t)done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    out.resize(done);
}

struct FuzzInput {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    FuzzInput(const uint8_t *d, size_t n) : data(d), size(n) {}

    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16()
    {
        uint16_t lo = u8();
        return (uint16_t)(lo | (uint16_t)(u8() << 8));
    }
    int32_t i32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++)
            v |= (uint32_t)u8() << (8 * k);
        int32_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
    }
    double f64()
    {
        uint64_t v = 0;
        for (int k = 0; k < 8; k++)
            v |= (uint64_t)u8() << (8 * k);
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    // Moves to byte `to` (the end of the parameters) whatever was read.
    void skip_to(size_t to) { at = to < size ? to : size; }
    const uint8_t *rest() const { return data + at; }
    size_t rest_size() const { return size - at; }
};

// An open file holding `bytes`, positioned at byte 0: a regular file in
// memory, as the screen reader views and reads a file on disk. -1 when it
// cannot be made.
inline int file_of_bytes(const uint8_t *bytes, size_t n)
{
    int fd = memfd_create("quorvin-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, bytes + done, n - done);
        if (w <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)w;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Exactly the `got` bytes a read returned, in a block of their own so that
// AddressSanitizer reports any access past them.
inline std::vector<unsigned char> exact_copy(const unsigned char *bytes, int got)
{
    return std::vector<unsigned char>(bytes, bytes + (got > 0 ? got : 0));
}

#endif
