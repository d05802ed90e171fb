// The file-I/O layer: whole reads and writes through short transfers,
// interruptions, the end of the file and a full disk; the writable view,
// and the guard that turns a page cut off under a view into a clean
// failure, in one thread and in several at once.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io/exactIo.h"
#include "io/fileView.h"

// The test stands in for pread, read, pwrite and write: each call takes the next
// step of a script (a byte count to move at most, or an errno to fail
// with, or 0 to move nothing) and, once the script is spent, goes through.
extern "C" {
ssize_t __real_pread(int fd, void *buf, size_t n, off_t at);
ssize_t __real_read(int fd, void *buf, size_t n);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t at);
ssize_t __real_write(int fd, const void *buf, size_t n);
}

namespace {

struct Step {
    long long most;  // bytes the call moves at most; 0: nothing
    int error;       // when not 0, the call fails with it instead
};
std::vector<Step> script;
size_t scriptAt = 0;
int calls = 0;

// The step for this call, or nullptr to go through.
const Step *next_step()
{
    calls++;
    return scriptAt < script.size() ? &script[scriptAt++] : nullptr;
}

template <class Call>
ssize_t scripted(size_t n, Call call)
{
    const Step *s = next_step();
    if (s == nullptr)
        return call(n);
    if (s->error != 0) {
        errno = s->error;
        return -1;
    }
    if (s->most == 0)
        return 0;
    return call(std::min(n, (size_t)s->most));
}

}  // namespace

extern "C" ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t at)
{
    return scripted(n, [&](size_t k) { return __real_pread(fd, buf, k, at); });
}
extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    return scripted(n, [&](size_t k) { return __real_read(fd, buf, k); });
}
extern "C" ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t at)
{
    return scripted(n, [&](size_t k) { return __real_pwrite(fd, buf, k, at); });
}
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
    return scripted(n, [&](size_t k) { return __real_write(fd, buf, k); });
}

namespace {

// A file of its own in a fresh folder, removed with it.
struct TempFile {
    std::string dir, path;
    explicit TempFile(size_t bytes)
    {
        char name[] = "/tmp/quorvin-io-XXXXXX";
        dir = mkdtemp(name);
        path = dir + "/f";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        std::vector<unsigned char> b(bytes);
        for (size_t i = 0; i < bytes; i++)
            b[i] = (unsigned char)(i * 7 + 1);
        EXPECT_EQ(__real_pwrite(fd, b.data(), b.size(), 0), (ssize_t)b.size());
        close(fd);
    }
    ~TempFile()
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> b;
        int fd = open(path.c_str(), O_RDONLY);
        unsigned char chunk[4096];
        ssize_t n;
        while ((n = __real_read(fd, chunk, sizeof chunk)) > 0)
            b.insert(b.end(), chunk, chunk + n);
        close(fd);
        return b;
    }
};

void run_script(std::vector<Step> steps)
{
    script = std::move(steps);
    scriptAt = 0;
    calls = 0;
}

struct WriteCase {
    const char *name;
    std::vector<Step> steps;
    bool ok;
    int error;          // errno when !ok
    size_t landed;      // bytes of the 100 that reach the file
};

TEST(ExactIo, WritesGoOnAfterShortWritesAndInterruptionsAndSayWhyTheyStop)
{
    const WriteCase cases[] = {
        {"whole at once", {}, true, 0, 100},
        {"short, then the rest", {{30, 0}, {1, 0}}, true, 0, 100},
        {"interrupted before a byte", {{0, EINTR}, {0, EINTR}, {40, 0}}, true, 0, 100},
        {"takes nothing after a short write", {{30, 0}, {0, 0}}, false, ENOSPC, 30},
        {"takes nothing at all", {{0, 0}}, false, ENOSPC, 0},
        {"fails part way", {{50, 0}, {0, EIO}}, false, EIO, 50},
        {"disk full part way", {{10, 0}, {0, ENOSPC}}, false, ENOSPC, 10},
    };
    std::vector<unsigned char> data(100, 0xAB);
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int positioned = 0; positioned < 2; positioned++) {
            TempFile f(200);
            std::vector<unsigned char> want = f.bytes();
            std::memset(want.data() + 60, 0xAB, c.landed);
            int fd = open(f.path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            run_script(c.steps);
            errno = 0;
            bool ok;
            size_t written = 12345;
            if (positioned) {
                ok = write_exact(fd, data.data(), data.size(), 60, &written);
                EXPECT_EQ(written, c.landed) << "write_exact counts what went in";
            } else {
                lseek(fd, 60, SEEK_SET);
                ok = write_all(fd, data.data(), data.size());
            }
            const int error = errno;
            close(fd);
            EXPECT_EQ(ok, c.ok) << (positioned ? "write_exact" : "write_all");
            if (!c.ok) {
                EXPECT_EQ(error, c.error) << (positioned ? "write_exact" : "write_all");
            }
            EXPECT_EQ(f.bytes(), want) << (positioned ? "write_exact" : "write_all");
        }
    }
}

TEST(ExactIo, ReadsGoOnAfterShortReadsAndStopAtTheEndOfTheFile)
{
    TempFile f(300);
    const std::vector<unsigned char> file = f.bytes();
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buf(200);

    // Short reads and interruptions: every byte still comes.
    run_script({{7, 0}, {0, EINTR}, {1, 0}, {50, 0}});
    ASSERT_TRUE(read_exact(fd, buf.data(), 200, 50));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), file.begin() + 50));
    run_script({{7, 0}, {0, EINTR}, {50, 0}});
    EXPECT_EQ(read_up_to(fd, buf.data(), 200, 100), 200);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), file.begin() + 100));

    // The end of the file: read_exact fails with errno 0 and keeps what it
    // read; read_up_to gives what there is.
    run_script({});
    std::fill(buf.begin(), buf.end(), 0);
    errno = EBADF;
    EXPECT_FALSE(read_exact(fd, buf.data(), 200, 250));
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 50, file.begin() + 250));
    EXPECT_EQ(read_up_to(fd, buf.data(), 200, 250), 50);
    EXPECT_EQ(read_up_to(fd, buf.data(), 200, 400), 0);

    // A failure keeps its errno.
    run_script({{20, 0}, {0, EIO}});
    EXPECT_FALSE(read_exact(fd, buf.data(), 200, 0));
    EXPECT_EQ(errno, EIO);
    run_script({{20, 0}, {0, EIO}});
    EXPECT_EQ(read_up_to(fd, buf.data(), 200, 0), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
}

TEST(ExactIo, AReadFromTheFilePositionGoesOnAndMovesThePositionPastWhatItRead)
{
    struct ReadCase {
        const char *name;
        std::vector<Step> steps;
        long long from;  // the file's position before the read of 200
        size_t got;      // bytes read, from `from` on
        int error;       // errno after it when it stopped early
    } cases[] = {
        {"whole at once", {}, 40, 200, 0},
        {"short reads and interruptions", {{7, 0}, {0, EINTR}, {1, 0}, {50, 0}}, 40, 200, 0},
        {"the end of the file", {{30, 0}}, 250, 50, 0},
        {"at the end already", {}, 300, 0, 0},
        {"fails part way", {{20, 0}, {0, EIO}}, 40, 20, EIO},
    };
    TempFile f(300);
    const std::vector<unsigned char> file = f.bytes();
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = open(f.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        lseek(fd, (off_t)c.from, SEEK_SET);
        std::vector<unsigned char> buf(200, 0);
        run_script(c.steps);
        errno = EBADF;
        EXPECT_EQ(read_from_position(fd, buf.data(), buf.size()), c.got);
        if (c.got < buf.size()) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + (long)c.got, file.begin() + c.from));
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)(c.from + (long long)c.got));
        close(fd);
    }
}

TEST(ExactIo, AFileOpenForReadingOnlyIsNotWritten)
{
    TempFile f(100);
    const std::vector<unsigned char> before = f.bytes();
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    run_script({});
    unsigned char b[10] = {};
    EXPECT_FALSE(write_exact(fd, b, sizeof b, 0));
    EXPECT_EQ(errno, EBADF);
    FileView view;
    EXPECT_EQ(view.cover(fd, 0, 10, 100), nullptr);
    close(fd);
    EXPECT_EQ(f.bytes(), before);
}

TEST(FileView, StoresReachTheFileAndOnlyTheBytesStored)
{
    const long long size = 3 * FileView::kLeast + 12345;
    TempFile f((size_t)size);
    std::vector<unsigned char> want = f.bytes();
    int fd = open(f.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileView view;
    // Stores spread over the file, moving the view as they go, and one
    // in the file's last bytes.
    for (long long at : {5LL, FileView::kLeast - 2, 2 * FileView::kLeast + 7, size - 3}) {
        unsigned char *p = view.cover(fd, at, at + 3, size);
        ASSERT_NE(p, nullptr) << at;
        EXPECT_LE(view.start(), at);
        EXPECT_GE(view.end(), at + 3);
        EXPECT_EQ(view.start() % FileView::kAlign, 0);
        EXPECT_TRUE(view_guarded([&] { std::memset(p, 0xEE, 3); }));
        std::memset(want.data() + at, 0xEE, 3);
    }
    // Beyond the bytes asked for, nothing past the size the caller works
    // to (rounded up to a page).
    const long long page = sysconf(_SC_PAGESIZE);
    ASSERT_NE(view.cover(fd, size - 10, size - 5, size), nullptr);
    EXPECT_EQ(view.end(), (size + page - 1) / page * page);
    view.drop();
    close(fd);
    EXPECT_EQ(f.bytes(), want);
}

TEST(FileView, APageCutOffUnderTheViewIsAFailureNotACrash)
{
    struct sigaction before {};
    sigaction(SIGBUS, nullptr, &before);
    const long long size = 1 << 20;
    TempFile f((size_t)size);
    int fd = open(f.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileView view;
    unsigned char *p = view.cover(fd, 0, size, size);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ftruncate(fd, 4096), 0);  // another program cuts the file short
    volatile long long stored = 0;
    EXPECT_FALSE(view_guarded([&] {
        for (long long i = 0; i < size; i += 4096) {
            p[i] = 1;
            stored = i + 1;
        }
    }));
    EXPECT_EQ(stored, 1);  // the first page stands, the second faulted
    // The guard is let go: a store that faults outside it goes to
    // whatever handled SIGBUS before (the default, or a sanitizer's).
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
    view.drop();
    close(fd);
}

TEST(FileView, ThreadsFaultingAtOnceEachGetTheirOwnFailure)
{
    const long long size = 8 << 20;
    TempFile f((size_t)size);
    int fd = open(f.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    FileView view;
    unsigned char *p = view.cover(fd, 0, size, size);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ftruncate(fd, size / 2), 0);

    // A handler the program had before: it must be back afterwards.
    struct sigaction mine {}, old {};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    sigaction(SIGBUS, &mine, &old);

    constexpr int kThreads = 4;
    std::atomic<int> failed{0}, whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; round++) {
                // Each thread reads the half still in the file, then one
                // byte past the new end: every round faults once.
                const bool inFile = view_guarded([&] {
                    volatile unsigned sum = 0;
                    for (long long i = t * 4096; i < size / 2; i += 65536)
                        sum = sum + p[i];
                });
                const bool past = view_guarded([&] {
                    volatile unsigned char b = p[size / 2 + 4096 * (t + 1)];
                    (void)b;
                });
                whole += inFile;
                failed += !past;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(whole.load(), kThreads * 50);
    EXPECT_EQ(failed.load(), kThreads * 50);
    struct sigaction now {};
    sigaction(SIGBUS, &old, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    view.drop();
    close(fd);
}

}  // namespace
