// Helpers for the sonar file tests: a scratch folder, reading a file the
// way the viewer's probe does, and patching bytes of a file in place.
#ifndef QUORVIN_TESTS_SONARFILE_FIXTURES_H
#define QUORVIN_TESTS_SONARFILE_FIXTURES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"


// The first n bytes of a file (fewer when it is shorter), and the count read
// as read() gives it: what getHeaderInfo hands to a probe.
inline std::vector<unsigned char> read_head(const std::string &path, int n, int *got)
{
    std::vector<unsigned char> buf(n > 0 ? n : 1);
    int fd = open(path.c_str(), O_RDONLY);
    *got = fd < 0 ? -1 : static_cast<int>(read(fd, buf.data(), n));
    if (fd >= 0)
        close(fd);
    return buf;
}

// The QMIPS probe's reads: the first 1024-byte block, and the second one
// behind it only when the first does not start a header.
inline std::vector<unsigned char> read_qmips_blocks(const std::string &path, int *got)
{
    std::vector<unsigned char> buf(2 * QMIPS_HEADER_SIZE);
    int fd = open(path.c_str(), O_RDONLY);
    *got = 0;
    if (fd < 0)
        return buf;
    int first = static_cast<int>(read(fd, buf.data(), QMIPS_HEADER_SIZE));
    *got = first;
    if (!is_qmips_header(buf.data(), first) && first == QMIPS_HEADER_SIZE) {
        int second = static_cast<int>(read(fd, buf.data() + QMIPS_HEADER_SIZE, QMIPS_HEADER_SIZE));
        *got += second > 0 ? second : 0;
    }
    close(fd);
    return buf;
}

// What the viewer's probe finds in the file at `path` as a file of fileType.
inline SurveyProbe probe_file(const std::string &path, int fileType)
{
    int fd = open(path.c_str(), O_RDONLY);
    SurveyProbe p = probe_survey(fd, fileType, 0);
    if (fd >= 0)
        close(fd);
    return p;
}

inline std::vector<unsigned char> read_all(const std::string &path)
{
    std::vector<unsigned char> data;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return data;
    struct stat st;
    fstat(fd, &st);
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(done);
    return data;
}

// Writes `data` as the whole file at `path`; fails the current test when
// it cannot.
inline void write_file(const std::string &path, const std::vector<unsigned char> &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
}

inline long long size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Overwrites bytes of a file at offset, leaving the rest as it is.
inline void patch_bytes(const std::string &path, long long offset, const void *bytes, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n));
    close(fd);
}

inline void patch_short(const std::string &path, long long offset, unsigned short value)
{
    unsigned char b[2];
    put_short(b, 0, value);
    patch_bytes(path, offset, b, sizeof b);
}

inline void patch_int(const std::string &path, long long offset, int value)
{
    unsigned char b[4];
    put_int(b, 0, value);
    patch_bytes(path, offset, b, sizeof b);
}

#endif
