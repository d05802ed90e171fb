// The undo journal without a display: edits recorded by the altitude
// write-back and by feature removal, taken back by undo and roll-back, and
// every survey compared byte for byte with what it held before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "altitude/correction.h"
#include "features/filter.h"
#include "harness/temp_dir.h"
#include "sonarfile/fixtures.h"
#include "sonarfile/records.h"
#include "tools/mkfile/sonarwriter.h"
#include "undo/journal.h"
#include "undo/journaled.h"

// Link-time stand-ins for pwrite and fsync (the program is linked with
// --wrap): they pass every call through until a test arms them for one
// descriptor.
extern "C" {
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t at);
int __real_fsync(int fd);
}

namespace {

struct Faults {
    int writeFd = -1;          // writes to this descriptor ...
    long long writesLeft = 0;  // ... pass this many times, then fail with EIO
    int syncFd = -1;           // fsync of this descriptor fails with EIO
};
Faults faults;

// Watches the order of an edit's writes: every byte a write into the
// survey changes must already lie in an OLD range of the journal as far as
// its last finished sync reached.
struct OrderWatch {
    int surveyFd = -1;                      // off while -1
    std::string journal;                    // the journal's path
    std::atomic<long long> durableEnd{0};   // journal bytes synced
    std::atomic<long long> syncs{0};        // syncs of the journal
    long long writesChecked = 0;
    long long bytesChecked = 0;
    std::vector<std::string> faults;        // what went wrong, where
    long long killAtSync = 0;               // the journal's sync that kills
    std::atomic<long long> journalSyncs{0}; // syncs of the journal begun
};
OrderWatch watch;

// Ranges whose new bytes have gone into the survey (journal_range_hook).
std::atomic<long long> rangesWritten{0};
void count_range(long long) { rangesWritten++; }

// Waits, up to ten seconds, until the edit has written into the survey.
void wait_for_a_written_range()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rangesWritten.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string path_of_descriptor(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
}

uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t le64(const unsigned char *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }

// The OLD ranges (first byte, length) recorded in the first `end` bytes of
// the journal at `path`, read the slow obvious way: every record walked
// from the start.
std::vector<std::pair<long long, long long>> old_ranges(const std::string &path, long long end)
{
    std::vector<std::pair<long long, long long>> ranges;
    std::vector<unsigned char> j(read_all(path));
    j.resize((size_t)std::min<long long>(end, (long long)j.size()));
    for (size_t r = 8; r + 12 <= j.size();) {
        const uint32_t type = le32(&j[r + 4]), length = le32(&j[r + 8]);
        const size_t payload = r + 12;
        if (payload + length + 4 > j.size())
            break;
        if (type == 2) {  // OLD: id, then groups of ranges
            for (size_t g = payload + 8; g + 24 <= payload + length;) {
                const uint64_t first = le64(&j[g]), stride = le64(&j[g + 8]);
                const uint32_t bytes = le32(&j[g + 16]), count = le32(&j[g + 20]);
                for (uint32_t i = 0; i < count; i++)
                    ranges.emplace_back((long long)(first + stride * i), (long long)bytes);
                g += 24 + (size_t)bytes * count;
            }
        }
        r = payload + length + 4;
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

bool in_ranges(const std::vector<std::pair<long long, long long>> &ranges, long long at)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(),
                                  std::make_pair(at, std::numeric_limits<long long>::max()));
    for (auto r = ranges.begin(); r != after; ++r)
        if (at < r->first + r->second)
            return true;
    return false;
}

void check_survey_write(const void *buf, size_t n, off_t at)
{
    std::vector<unsigned char> now(n);
    ssize_t got = pread(watch.surveyFd, now.data(), n, at);
    const long long durable = watch.durableEnd.load();
    const auto ranges = old_ranges(watch.journal, durable);
    watch.writesChecked++;
    for (size_t i = 0; i < (size_t)std::max<ssize_t>(got, 0); i++) {
        if (now[i] == static_cast<const unsigned char *>(buf)[i])
            continue;
        watch.bytesChecked++;
        if (!in_ranges(ranges, (long long)at + (long long)i)) {
            watch.faults.push_back("survey byte " + std::to_string(at + (long long)i) +
                                   " changed before its old value was synced to the journal (" +
                                   std::to_string(durable) + " journal bytes synced)");
            return;
        }
    }
}

}  // namespace

extern "C" ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t at)
{
    if (watch.surveyFd >= 0 && fd == watch.surveyFd)
        check_survey_write(buf, n, at);
    if (fd == faults.writeFd) {
        if (faults.writesLeft == 0) {
            errno = EIO;
            return -1;
        }
        faults.writesLeft--;
    }
    return __real_pwrite(fd, buf, n, at);
}

extern "C" int __wrap_fsync(int fd)
{
    if (fd == faults.syncFd) {
        errno = EIO;
        return -1;
    }
    if (!watch.journal.empty() && path_of_descriptor(fd) == watch.journal &&
        ++watch.journalSyncs == watch.killAtSync) {
        // The power goes while the journal is being synced, once the survey
        // has been written in part.
        wait_for_a_written_range();
        raise(SIGKILL);
    }
    if (watch.surveyFd >= 0 && path_of_descriptor(fd) == watch.journal) {
        // What the journal holds when the sync starts is durable once it
        // returns (the journal's thread syncs while the filter goes on).
        struct stat st;
        const long long before = fstat(fd, &st) == 0 ? (long long)st.st_size : 0;
        const int done = __real_fsync(fd);
        if (done == 0) {
            watch.durableEnd.store(before);
            watch.syncs++;
        }
        return done;
    }
    return __real_fsync(fd);
}

namespace {

using Bytes = std::vector<unsigned char>;

// A TALVEN survey of `pings` pings of 512 samples, and what it lies in.
struct Survey {
    std::string path;
    SonarFileOptions o;
    SurveyLayout g;
};

Survey make_survey(const TempDir &dir, const char *name, int pings, unsigned seed = 7)
{
    Survey s;
    s.path = dir.file(name);
    s.o.pings = pings;
    s.o.samples = 512;
    s.o.seed = seed;
    std::string err;
    EXPECT_EQ(write_sonar_file(s.path.c_str(), s.o, &err), 0) << err;
    s.g = record_layout(FT_TALVEN, 0, sonar_record_size(s.o), TALVEN_HEADER_SIZE, s.o.samples, 8);
    return s;
}

// Feature removal over the survey, journaled.
FilterOutcome remove_feature(const Survey &s, FilterParams p, JournalNote *note = nullptr)
{
    JournalNote ignored;
    int fd = open(s.path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    FilterOutcome out =
        journaled_filter_file(s.path, fd, s.g, p, nullptr, nullptr, note ? note : &ignored);
    close(fd);
    return out;
}

// Altitude write-back of `alts` (ping, metres), journaled.
AltWriteResult write_alts(const Survey &s, const std::vector<std::pair<long long, float>> &alts,
                          int flags = O_RDWR)
{
    PendingAltitudes p;
    p.scansize = s.g.scansize;
    for (const auto &a : alts)
        p.alt[a.first] = PendingAltitude{a.second, 0.0f};
    int fd = open(s.path.c_str(), flags);
    EXPECT_GE(fd, 0);
    AltWriteResult r = write_pending_altitudes(fd, &p, s.path.c_str());
    close(fd);
    return r;
}

UndoResult undo(const Survey &s, int flags = O_RDWR)
{
    int fd = open(s.path.c_str(), flags);
    EXPECT_GE(fd, 0);
    UndoResult r = undo_last_edit(s.path, fd);
    close(fd);
    return r;
}

UndoResult roll_back(const Survey &s)
{
    int fd = open(s.path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    UndoResult r = roll_back_interrupted(s.path, fd);
    close(fd);
    return r;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void put_byte(const std::string &path, long long at, unsigned char value)
{
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(__real_pwrite(fd, &value, 1, at), 1);
    close(fd);
}

// Runs `work` in a child process and reports how it ended: the signal that
// killed it, or 0 and its exit status.
struct Ended {
    int signal = 0;
    int status = -1;
};
Ended in_child(const std::function<int()> &work)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    Ended e;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
        e.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        e.status = WEXITSTATUS(status);
    return e;
}

// The range at which a child kills itself, as the power going would.
long long killAtRange = -1;
void kill_at(long long range)
{
    if (range == killAtRange)
        raise(SIGKILL);
}

void reset_watch()
{
    watch.surveyFd = -1;
    watch.journal.clear();
    watch.durableEnd = 0;
    watch.syncs = 0;
    watch.writesChecked = watch.bytesChecked = 0;
    watch.faults.clear();
    watch.killAtSync = 0;
    watch.journalSyncs = 0;
    rangesWritten = 0;
}

const std::string kStatusNames[] = {
    "Done", "NothingToUndo", "ReadOnly", "Interrupted", "SizeChanged", "OtherFile",
    "SurveyChanged", "JournalUnreadable", "JournalWriteFailed", "ReadFailed", "WriteFailed",
    "SyncFailed", "JournalBusy"};
std::string name_of(UndoStatus s) { return kStatusNames[(int)s]; }

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        faults = Faults{};
        reset_watch();
        journal_range_hook = nullptr;
        journal_durable_hook = nullptr;
        saved = journal_ahead_bytes;
        // Small stretches, so that a small survey is journaled in many.
        journal_ahead_bytes = 64 << 10;
        // A state folder of the test's own, never the user's.
        setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    }
    void TearDown() override
    {
        faults = Faults{};
        reset_watch();
        journal_range_hook = nullptr;
        journal_durable_hook = nullptr;
        journal_ahead_bytes = saved;
        filter_view_files(true);
        unsetenv("XDG_STATE_HOME");
    }
    TempDir dir;
    long long saved = 0;
};

TEST(UndoJournalNames, EscapesTheSurveyPathIntoOneFileName)
{
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"/data/line1.talven", "%2Fdata%2Fline1.talven"},
        {"/data/survey 2/a%b", "%2Fdata%2Fsurvey%202%2Fa%25b"},
        {"/x/../y", "%2Fx%2F..%2Fy"},  // no '/' left to climb out of the folder
        {"/d/\xc3\xa9t\xc3\xa9", "%2Fd%2F%C3%A9t%C3%A9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(escape_survey_path(c.path), c.name) << c.path;

    // Long paths stay one name short enough for a file system, keep the
    // survey's own name, and differ when only their beginnings differ.
    std::string deep(400, 'd');
    std::string a = escape_survey_path("/a/" + deep + "/line7.talven");
    std::string b = escape_survey_path("/b/" + deep + "/line7.talven");
    EXPECT_LE(a.size() + std::strlen(".undo"), 255u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find('/'), std::string::npos);
    EXPECT_EQ(a.substr(a.size() - 12), "line7.talven");
}

TEST(UndoJournalNames, StateFolderFromXdgStateHomeThenHome)
{
    struct Case {
        const char *xdg, *home, *folder;
    } cases[] = {
        {"/s", "/h", "/s/quorvin"},
        {nullptr, "/h", "/h/.local/state/quorvin"},
        {"relative/path", "/h", "/h/.local/state/quorvin"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    std::string xdg = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case &c : cases) {
        c.xdg ? setenv("XDG_STATE_HOME", c.xdg, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(undo_state_folder(), c.folder) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    xdg.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", xdg.c_str(), 1);
    home.empty() ? unsetenv("HOME") : setenv("HOME", home.c_str(), 1);
}

TEST_F(UndoTest, UndoOfEachEditGivesBackTheOriginalFile)
{
    struct Case {
        const char *name;
        bool throughView;  // feature removal stores through a view of the file
        std::function<void(const Survey &)> edit;
        EditKind kind;
    } cases[] = {
        {"write-back", true,
         [](const Survey &s) {
             AltWriteResult r = write_alts(s, {{3, 11.5f}, {4, 12.0f}, {5, 0.0f}, {90, 30.25f}});
             EXPECT_EQ(r.status, ALTW_OK) << write_result_text(r);
         },
         EditKind::AltitudeWriteBack},
        {"removal R 1", true,
         [](const Survey &s) { EXPECT_EQ(remove_feature(s, {5, 4, 300, 1}).status, FilterStatus::Done); },
         EditKind::FeatureRemoval},
        {"removal R 4 written with pwrite", false,
         [](const Survey &s) { EXPECT_EQ(remove_feature(s, {3, 2, 100, 4}).status, FilterStatus::Done); },
         EditKind::FeatureRemoval},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        filter_view_files(c.throughView);
        Survey s = make_survey(dir, c.name, 700);
        const Bytes original = read_all(s.path);
        c.edit(s);
        ASSERT_FALSE(read_all(s.path) == original) << "the edit changed nothing";
        EXPECT_TRUE(exists(s.path + ".undo"));
        JournalSummary j = read_journal(s.path);
        ASSERT_NE(last_undoable(j), nullptr);
        EXPECT_EQ(last_undoable(j)->kind, c.kind);
        EXPECT_TRUE(undo_available(j));

        UndoResult r = undo(s);
        EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, false);
        EXPECT_TRUE(read_all(s.path) == original) << "the file differs from the original";
        EXPECT_FALSE(undo_available(read_journal(s.path)));
        EXPECT_EQ(name_of(undo(s).status), "NothingToUndo");
        EXPECT_TRUE(read_all(s.path) == original);
    }
}

// A survey edited through a symbolic link (another folder, another name)
// and opened later under its own name: one journal, beside the file
// itself, so the edit can be undone, and an edit cut short is found,
// whichever name the survey is opened by.
TEST_F(UndoTest, SurveyNamedThroughASymlinkKeepsOneJournalBesideTheFile)
{
    Survey s = make_survey(dir, "survey", 300);
    const Bytes original = read_all(s.path);
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0700), 0);
    Survey viaLink = s;
    viaLink.path = dir.file("links/line7");
    ASSERT_EQ(symlink(s.path.c_str(), viaLink.path.c_str()), 0);

    ASSERT_EQ(write_alts(viaLink, {{2, 7.5f}, {9, 8.0f}}).status, ALTW_OK);
    EXPECT_TRUE(exists(s.path + ".undo"));
    EXPECT_FALSE(exists(viaLink.path + ".undo"));
    EXPECT_EQ(journal_beside(viaLink.path), journal_beside(s.path));
    EXPECT_TRUE(undo_available(read_journal(s.path)));

    UndoResult r = undo(s);
    EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, false);
    EXPECT_TRUE(read_all(s.path) == original);
    EXPECT_EQ(name_of(undo(viaLink).status), "NothingToUndo");
}

TEST_F(UndoTest, EditsAreUndoneOneAfterAnotherInReverseOrder)
{
    Survey s = make_survey(dir, "survey", 600);
    std::vector<Bytes> states{read_all(s.path)};
    ASSERT_EQ(write_alts(s, {{10, 5.0f}, {11, 6.0f}}).status, ALTW_OK);
    states.push_back(read_all(s.path));
    // The second removal overlaps the first, so its old bytes are the
    // first's new ones: undone in the wrong order the file would differ.
    ASSERT_EQ(remove_feature(s, {5, 3, 200, 3}).status, FilterStatus::Done);
    states.push_back(read_all(s.path));
    ASSERT_EQ(remove_feature(s, {7, 5, 201, 2}).status, FilterStatus::Done);
    ASSERT_FALSE(read_all(s.path) == states.back());
    for (size_t k = states.size(); k-- > 0;) {
        UndoResult r = undo(s);
        ASSERT_EQ(name_of(r.status), "Done") << undo_result_text(r, false);
        EXPECT_TRUE(read_all(s.path) == states[k]) << "after undoing edit " << k + 1;
    }
    EXPECT_EQ(name_of(undo(s).status), "NothingToUndo");
}

TEST_F(UndoTest, AnotherWriterStopsTheUndoWithNothingWritten)
{
    const FilterParams p{5, 4, 300, 2};
    struct Case {
        const char *name;
        std::function<void(const Survey &)> meddle;
        std::function<void(const Survey &)> mend;  // puts it right again
        const char *status;
    } cases[] = {
        {"a replaced byte changed since",
         [&](const Survey &s) { put_byte(s.path, 40 * s.g.scansize + 256 + 300, 0x5A); },
         [&](const Survey &s) { put_byte(s.path, 40 * s.g.scansize + 256 + 300, 0); },
         "SurveyChanged"},
        {"the file grew",
         [](const Survey &s) { ASSERT_EQ(truncate(s.path.c_str(), size_of(s.path) + 1), 0); },
         [](const Survey &s) { ASSERT_EQ(truncate(s.path.c_str(), size_of(s.path) - 1), 0); },
         "SizeChanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Survey s = make_survey(dir, c.name, 300);
        const Bytes original = read_all(s.path);
        ASSERT_EQ(remove_feature(s, p).status, FilterStatus::Done);
        const Bytes edited = read_all(s.path);
        c.meddle(s);
        const Bytes meddled = read_all(s.path);
        UndoResult r = undo(s);
        EXPECT_EQ(name_of(r.status), c.status);
        EXPECT_TRUE(read_all(s.path) == meddled) << "a refused undo wrote into the file";
        EXPECT_NE(undo_result_text(r, false).find("another program"), std::string::npos);
        // Put right, the edit can still be undone.
        c.mend(s);
        if (std::string(c.status) == "SurveyChanged")
            put_byte(s.path, 40 * s.g.scansize + 256 + 300, edited[40 * s.g.scansize + 256 + 300]);
        ASSERT_TRUE(read_all(s.path) == edited);
        EXPECT_EQ(name_of(undo(s).status), "Done");
        EXPECT_TRUE(read_all(s.path) == original);
    }

    // A byte changed outside every replaced run does not stand in the way,
    // and stays as the other program left it.
    Survey s = make_survey(dir, "elsewhere", 300);
    Bytes want = read_all(s.path);
    ASSERT_EQ(remove_feature(s, p).status, FilterStatus::Done);
    const long long at = 7 * s.g.scansize + 256 + 10;
    put_byte(s.path, at, (unsigned char)(want[at] ^ 0xFF));
    want[at] ^= 0xFF;
    EXPECT_EQ(name_of(undo(s).status), "Done");
    EXPECT_TRUE(read_all(s.path) == want);
}

TEST_F(UndoTest, EditKilledPartWayIsRolledBackToTheOriginalBytes)
{
    // 24000 pings of 768 bytes: the filter stores about 10900 pings a
    // block, so a kill at range 12000 leaves the last pings unchanged.
    struct Case {
        const char *name;
        int pings;
        bool throughView;
        long long killAt;
        std::function<void(const Survey &)> edit;
        bool keep;  // keep the edit instead of rolling it back
    } cases[] = {
        {"removal through a view, second block", 24000, true, 12000,
         [](const Survey &s) { remove_feature(s, {5, 3, 250, 1}); }, false},
        {"removal with pwrite, first stretch", 24000, false, 20,
         [](const Survey &s) { remove_feature(s, {4, 2, 260, 3}); }, false},
        {"write-back, third field", 300, true, 2,
         [](const Survey &s) { write_alts(s, {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}, {4, 4.0f}, {200, 9.0f}}); },
         false},
        {"write-back, kept", 300, true, 2,
         [](const Survey &s) { write_alts(s, {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}, {4, 4.0f}}); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Survey s = make_survey(dir, c.name, c.pings);
        const Bytes original = read_all(s.path);
        Ended e = in_child([&] {
            filter_view_files(c.throughView);
            killAtRange = c.killAt;
            journal_range_hook = kill_at;
            c.edit(s);
            return 0;
        });
        ASSERT_EQ(e.signal, SIGKILL) << "the edit was not killed";
        const Bytes cut = read_all(s.path);
        ASSERT_FALSE(cut == original) << "nothing was written before the kill";

        JournalSummary j = read_journal(s.path);
        const EditSummary *e2 = interrupted_edit(j);
        ASSERT_NE(e2, nullptr) << "the journal does not show the edit cut short";
        EXPECT_EQ(e2->state, EditState::Incomplete);
        EXPECT_FALSE(undo_available(j));
        EXPECT_EQ(name_of(undo(s).status), "Interrupted");
        EXPECT_TRUE(read_all(s.path) == cut);

        if (c.keep) {
            std::string error;
            ASSERT_TRUE(keep_interrupted(s.path, &error)) << error;
            EXPECT_TRUE(read_all(s.path) == cut) << "keeping changed the file";
            EXPECT_EQ(interrupted_edit(read_journal(s.path)), nullptr);
            EXPECT_EQ(name_of(roll_back(s).status), "NothingToUndo");
            EXPECT_EQ(name_of(undo(s).status), "NothingToUndo");
            EXPECT_TRUE(read_all(s.path) == cut);
            continue;
        }
        UndoResult r = roll_back(s);
        EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, true);
        EXPECT_TRUE(read_all(s.path) == original) << "the roll-back did not give the original";
        EXPECT_EQ(interrupted_edit(read_journal(s.path)), nullptr);
        EXPECT_EQ(name_of(undo(s).status), "NothingToUndo");
    }
}

TEST_F(UndoTest, EveryByteTheRemovalChangesIsInTheSyncedJournalBeforeTheSurveyIsWritten)
{
    // The journal's thread reads the old bytes ahead and syncs them while
    // the filter writes what is already durable: at every write into the
    // survey, each byte it changes must lie in an OLD range the journal
    // held when its last sync began.
    struct Case {
        const char *name;
        int pings;
        long long ahead;    // journal_ahead_bytes
        bool throughView;   // stretches rewritten, else a pwrite per run
        long long syncs;    // at least this many syncs of the journal
    } cases[] = {
        {"many stretches", 6000, 64 << 10, true, 4},
        {"all in one stretch", 3000, 128LL << 20, true, 2},
        {"a write per run", 3000, 64 << 10, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        Survey s = make_survey(d, "survey", c.pings);
        const Bytes original = read_all(s.path);
        journal_ahead_bytes = c.ahead;
        filter_view_files(c.throughView);
        int fd = open(s.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        reset_watch();
        watch.surveyFd = fd;
        watch.journal = s.path + ".undo";
        JournalNote note;
        FilterOutcome out = journaled_filter_file(s.path, fd, s.g, {5, 3, 250, 3}, nullptr,
                                                  nullptr, &note);
        watch.surveyFd = -1;
        close(fd);
        filter_view_files(true);
        ASSERT_EQ(out.status, FilterStatus::Done);
        EXPECT_TRUE(note.journaled) << note.error;
        EXPECT_TRUE(watch.faults.empty()) << watch.faults.front();
        EXPECT_GE(watch.writesChecked, 1);
        EXPECT_GT(watch.bytesChecked, c.pings) << "too few changed bytes were seen";
        EXPECT_GE(watch.syncs.load(), c.syncs);
        EXPECT_EQ(name_of(undo(s).status), "Done");
        EXPECT_TRUE(read_all(s.path) == original);
    }
}

TEST_F(UndoTest, RemovalKilledWhileTheJournalRunsAheadIsRolledBack)
{
    // The journal syncs the old bytes of a stretch ahead of the filter,
    // which writes the stretch before it meanwhile. Killed once the second
    // stretch is durable (and not yet written), or in the middle of its
    // sync: the pings past the first stretch are as they were, and the
    // roll-back gives back the original file.
    struct Case {
        const char *name;
        bool inSync;  // killed inside the journal's third sync (the BEGIN's is the first)
    } cases[] = {{"second stretch durable, not written", false},
                 {"in the second stretch's sync", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        Survey s = make_survey(d, "survey", 6000);
        const Bytes original = read_all(s.path);
        // The child tells how far the first stretch reached through a page
        // it shares with this process.
        static long long *firstDurable;
        firstDurable = static_cast<long long *>(mmap(nullptr, sizeof(long long),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(firstDurable, MAP_FAILED);
        *firstDurable = 0;
        static bool killAtSecond;
        killAtSecond = !c.inSync;
        Ended e = in_child([&] {
            journal_range_hook = count_range;
            journal_durable_hook = [](long long pings) {
                if (*firstDurable == 0) {
                    *firstDurable = pings;
                } else if (killAtSecond) {
                    wait_for_a_written_range();
                    raise(SIGKILL);
                }
            };
            if (c.inSync) {
                watch.journal = s.path + ".undo";
                watch.killAtSync = 3;
            }
            remove_feature(s, {5, 3, 250, 3});
            return 0;
        });
        const long long firstStretch = *firstDurable;
        munmap(firstDurable, sizeof(long long));
        ASSERT_EQ(e.signal, SIGKILL) << "the edit was not killed";
        const Bytes cut = read_all(s.path);
        ASSERT_FALSE(cut == original) << "nothing was written before the kill";
        ASSERT_GT(firstStretch, 0);
        ASSERT_LT(firstStretch, 3000) << "the first stretch is not short of the file";
        const long long stretchEnd = s.g.fileHeaderSize + firstStretch * s.g.scansize;
        EXPECT_TRUE(std::equal(cut.begin() + stretchEnd, cut.end(), original.begin() + stretchEnd))
            << "pings past the first stretch were written before their old bytes were durable";

        const JournalSummary journal = read_journal(s.path);
        const EditSummary *edit = interrupted_edit(journal);
        ASSERT_NE(edit, nullptr) << "the journal does not show the edit cut short";
        EXPECT_EQ(edit->state, EditState::Incomplete);
        UndoResult r = roll_back(s);
        EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, true);
        EXPECT_TRUE(read_all(s.path) == original) << "the roll-back did not give the original";
        EXPECT_EQ(interrupted_edit(read_journal(s.path)), nullptr);
    }
}

TEST_F(UndoTest, JournalHeldByAnotherViewerRefusesEveryChangeWithNothingWritten)
{
    // A committed removal, then a write-back cut short: every action has
    // something it would do.
    Survey s = make_survey(dir, "held", 300);
    const Bytes original = read_all(s.path);
    ASSERT_EQ(remove_feature(s, {5, 4, 300, 1}).status, FilterStatus::Done);
    Ended cut = in_child([&] {
        killAtRange = 2;
        journal_range_hook = kill_at;
        write_alts(s, {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}, {4, 4.0f}});
        return 0;
    });
    ASSERT_EQ(cut.signal, SIGKILL);
    const std::string journal = existing_journal(s.path);
    ASSERT_FALSE(journal.empty());
    EXPECT_FALSE(journal_in_use(s.path));

    // Another viewer at work: it holds the journal's lock.
    int other = open(journal.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_TRUE(journal_in_use(s.path));
    struct Case {
        const char *name;
        std::function<std::string()> act;  // what the user is told
    } cases[] = {
        {"1: feature removal",
         [&] {
             JournalNote note;
             FilterOutcome f = remove_feature(s, {4, 3, 200, 2}, &note);
             EXPECT_EQ(f.pingsChanged, 0);
             EXPECT_TRUE(note.failed);
             return journaled_filter_message(f, note);
         }},
        {"2: altitude write-back",
         [&] {
             AltWriteResult w = write_alts(s, {{5, 7.0f}});
             EXPECT_EQ(w.status, ALTW_JOURNAL_FAILED);
             return write_result_text(w);
         }},
        {"3: undo",
         [&] {
             UndoResult r = undo(s);
             EXPECT_EQ(name_of(r.status), "JournalBusy");
             return undo_result_text(r, false);
         }},
        {"4: roll-back",
         [&] {
             UndoResult r = roll_back(s);
             EXPECT_EQ(name_of(r.status), "JournalBusy");
             return undo_result_text(r, true);
         }},
        {"5: keep",
         [&] {
             std::string error;
             EXPECT_FALSE(keep_interrupted(s.path, &error));
             return error;
         }},
    };
    const Bytes survey = read_all(s.path), held = read_all(journal);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string told = c.act();
        EXPECT_TRUE(told.find("in use") != std::string::npos ||
                    told.find("Another viewer") != std::string::npos)
            << told;
        EXPECT_TRUE(read_all(s.path) == survey) << "the survey was changed";
        EXPECT_TRUE(read_all(journal) == held) << "the journal was changed";
    }
    close(other);

    // Let go, the same file and journal take every action again.
    EXPECT_FALSE(journal_in_use(s.path));
    EXPECT_EQ(name_of(roll_back(s).status), "Done");
    EXPECT_EQ(name_of(undo(s).status), "Done");
    EXPECT_TRUE(read_all(s.path) == original);
}

TEST_F(UndoTest, UndoAndRollBackReportTheirProgressToTheEnd)
{
    // An undo checks every range, then writes each back; a roll-back of an
    // edit cut short only writes. The report runs from 0 to its total
    // without going back, passes through the middle of a long undo, and
    // reaches the total once every range is back.
    struct Case {
        const char *name;
        bool cut;  // the edit is killed part way and rolled back
    } cases[] = {{"undo of a removal", false}, {"roll-back of a removal cut short", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Survey s = make_survey(dir, c.name, 24000);
        const Bytes original = read_all(s.path);
        const FilterParams p{5, 3, 250, 1};
        if (c.cut) {
            Ended e = in_child([&] {
                killAtRange = 12000;
                journal_range_hook = kill_at;
                remove_feature(s, p);
                return 0;
            });
            ASSERT_EQ(e.signal, SIGKILL);
        } else {
            ASSERT_EQ(remove_feature(s, p).status, FilterStatus::Done);
        }
        const JournalSummary summary = read_journal(s.path);
        const EditSummary *edit = c.cut ? interrupted_edit(summary) : last_undoable(summary);
        ASSERT_NE(edit, nullptr);
        const long long ranges = (long long)edit->oldRanges;
        ASSERT_GT(ranges, 10000);

        struct Seen {
            std::vector<std::pair<long long, long long>> reports;
        } seen;
        auto hear = [](void *context, long long done, long long total) {
            static_cast<Seen *>(context)->reports.emplace_back(done, total);
        };
        int fd = open(s.path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        UndoResult r = c.cut ? roll_back_interrupted(s.path, fd, hear, &seen)
                             : undo_last_edit(s.path, fd, hear, &seen);
        close(fd);
        EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, c.cut);
        EXPECT_TRUE(read_all(s.path) == original);

        ASSERT_GE(seen.reports.size(), 3u);
        const long long total = seen.reports.front().second;
        EXPECT_EQ(total, c.cut ? ranges : 2 * ranges);
        EXPECT_EQ(seen.reports.front().first, 0);
        EXPECT_EQ(seen.reports.back().first, total);
        bool middle = false;
        for (size_t k = 0; k < seen.reports.size(); k++) {
            EXPECT_EQ(seen.reports[k].second, total);
            if (k > 0) {
                EXPECT_GE(seen.reports[k].first, seen.reports[k - 1].first);
            }
            middle = middle ||
                     (seen.reports[k].first > total / 4 && seen.reports[k].first < total * 3 / 4);
        }
        EXPECT_TRUE(middle) << "no report in the middle of the work";
    }
}

TEST_F(UndoTest, UndoKilledPartWayIsFinished)
{
    Survey s = make_survey(dir, "survey", 400);
    const Bytes original = read_all(s.path);
    ASSERT_EQ(remove_feature(s, {5, 3, 222, 2}).status, FilterStatus::Done);
    const Bytes edited = read_all(s.path);
    Ended e = in_child([&] {
        killAtRange = 50;
        journal_range_hook = kill_at;
        undo(s);
        return 0;
    });
    ASSERT_EQ(e.signal, SIGKILL);
    const Bytes half = read_all(s.path);
    ASSERT_FALSE(half == original);
    ASSERT_FALSE(half == edited);
    const JournalSummary j = read_journal(s.path);
    const EditSummary *cut = interrupted_edit(j);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->state, EditState::UndoStarted);

    // Undo again finishes it (as the roll-back offered on opening would).
    UndoResult r = undo(s);
    EXPECT_EQ(name_of(r.status), "Done") << undo_result_text(r, false);
    EXPECT_TRUE(read_all(s.path) == original);
    EXPECT_EQ(interrupted_edit(read_journal(s.path)), nullptr);
}

TEST_F(UndoTest, TornJournalTailIsDetectedAndCutOff)
{
    struct Case {
        const char *name;
        // Damages the journal of one committed edit.
        std::function<void(const std::string &journal)> tear;
        bool commitLost;  // the edit then looks cut short
    } cases[] = {
        {"commit record cut in half",
         [](const std::string &j) { ASSERT_EQ(truncate(j.c_str(), size_of(j) - 14), 0); }, true},
        {"commit checksum wrong",
         [](const std::string &j) {
             Bytes b = read_all(j);
             put_byte(j, (long long)b.size() - 1, (unsigned char)(b.back() ^ 1));
         },
         true},
        {"half a record after the commit",
         [](const std::string &j) {
             // A frame promising 400000 bytes, of which 300000 came: longer
             // than the records of the next edit.
             int fd = open(j.c_str(), O_WRONLY | O_APPEND);
             Bytes junk(300012, 0);
             const unsigned char frame[] = {0x51, 0x56, 0x4A, 0x52, 2, 0, 0, 0, 0x80, 0x1A, 0x06, 0};
             std::memcpy(junk.data(), frame, sizeof frame);
             ASSERT_EQ(write(fd, junk.data(), junk.size()), (ssize_t)junk.size());
             close(fd);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Survey s = make_survey(dir, c.name, 300);
        const Bytes original = read_all(s.path);
        ASSERT_EQ(write_alts(s, {{5, 1.0f}, {6, 2.0f}}).status, ALTW_OK);
        const std::string journal = s.path + ".undo";
        c.tear(journal);
        JournalSummary j = read_journal(s.path);
        EXPECT_TRUE(j.torn);
        if (c.commitLost) {
            ASSERT_NE(interrupted_edit(j), nullptr);
            EXPECT_EQ(name_of(roll_back(s).status), "Done");
            EXPECT_TRUE(read_all(s.path) == original);
            continue;
        }
        // The next edit is appended after the good records, cutting the
        // torn tail off, and both edits can be undone.
        const Bytes first = read_all(s.path);
        ASSERT_EQ(remove_feature(s, {4, 2, 300, 1}).status, FilterStatus::Done);
        j = read_journal(s.path);
        EXPECT_FALSE(j.torn);
        EXPECT_EQ(j.edits.size(), 2u);
        EXPECT_EQ(name_of(undo(s).status), "Done");
        EXPECT_TRUE(read_all(s.path) == first);
        EXPECT_EQ(name_of(undo(s).status), "Done");
        EXPECT_TRUE(read_all(s.path) == original);
    }
}

// --- journals damaged behind good checksums ----------------------------
//
// The journal, little-endian: 8 bytes of mark, then records of u32 magic,
// u32 type, u32 payload length, payload (u64 edit id first), u32 CRC-32 of
// type, length and payload. OLD payloads hold groups of ranges: u64 first
// offset, u64 stride, u32 length, u32 count, then the bytes.

enum : uint32_t { REC_BEGIN = 1, REC_OLD = 2, REC_NEW = 3, REC_COMMIT = 4 };

uint32_t le32_at(const Bytes &b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
           (uint32_t)b[at + 3] << 24;
}
void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = (unsigned char)(v >> (8 * k));
}
void put_le64(Bytes &b, size_t at, uint64_t v)
{
    for (int k = 0; k < 8; k++)
        b[at + k] = (unsigned char)(v >> (8 * k));
}

// Where each record of journal `j` starts.
std::vector<size_t> record_starts(const Bytes &j)
{
    std::vector<size_t> starts;
    for (size_t at = 8; at + 16 <= j.size(); at += 16 + le32_at(j, at + 8))
        starts.push_back(at);
    return starts;
}

// The start of the `nth` record of `type`.
size_t record_of(const Bytes &j, uint32_t type, int nth = 0)
{
    for (size_t at : record_starts(j))
        if (le32_at(j, at + 4) == type && nth-- == 0)
            return at;
    ADD_FAILURE() << "no record of type " << type;
    return 0;
}

// Gives the record at `at` the checksum its bytes call for, as a writer of
// journals would have.
void reseal(Bytes &j, size_t at)
{
    const uint32_t length = le32_at(j, at + 8);
    uint32_t crc = ~0u;
    for (size_t k = at + 4; k < at + 12 + length; k++) {
        crc ^= j[k];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    put_le32(j, at + 12 + length, ~crc);
}

void write_bytes(const std::string &path, const Bytes &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(__real_pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    close(fd);
}

// Records with good checksums that say what no edit wrote (a journal
// damaged and sealed again, or written by another program) end the journal
// as a torn tail does: undo and roll-back never act on them, and the survey
// keeps its size and every byte.
TEST_F(UndoTest, RecordsNoEditCouldHaveWrittenEndTheJournal)
{
    // The write-back of pings 5, 6 and 40 records one OLD and one NEW
    // record of two groups each: pings 5 and 6 (a stride apart), then ping
    // 40.
    const size_t secondGroup = 12 + 8 + 24 + 2 * 4;  // from the record's start
    struct Case {
        int number;
        const char *name;
        bool cutShort;  // the edit's COMMIT taken off first
        std::function<void(Bytes &j, long long surveySize)> damage;
        bool rollBack;  // else undo
        const char *status;
    } cases[] = {
        {1, "commit: 3 ranges whole but only 2 with new bytes", false,
         [](Bytes &j, long long) {
             size_t at = record_of(j, REC_COMMIT);
             put_le64(j, at + 12 + 8, 3);
             put_le64(j, at + 12 + 16, 2);
             reseal(j, at);
         },
         false, "Interrupted"},
        {2, "old range running past the survey's end, edit cut short", true,
         [&](Bytes &j, long long surveySize) {
             size_t at = record_of(j, REC_OLD);
             put_le64(j, at + secondGroup, (uint64_t)surveySize - 2);
             reseal(j, at);
         },
         true, "Done"},
        {3, "old and new range at the top of the offsets, committed", false,
         [&](Bytes &j, long long) {
             for (uint32_t type : {REC_OLD, REC_NEW}) {
                 size_t at = record_of(j, type);
                 put_le64(j, at + secondGroup, 0x7FFFFFFFFFFFFFFEull);
                 reseal(j, at);
             }
         },
         false, "Interrupted"},
        {4, "old range before the survey's start, edit cut short", true,
         [&](Bytes &j, long long) {
             size_t at = record_of(j, REC_OLD);
             put_le64(j, at + secondGroup, (uint64_t)-2);
             reseal(j, at);
         },
         true, "Done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.number) + ": " + c.name);
        TempDir d;
        Survey s = make_survey(d, "survey", 300);
        ASSERT_EQ(write_alts(s, {{5, 1.0f}, {6, 2.0f}, {40, 3.0f}}).status, ALTW_OK);
        const std::string journal = s.path + ".undo";
        Bytes j = read_all(journal);
        if (c.cutShort) {
            j.resize(record_of(j, REC_COMMIT));
            ASSERT_EQ(truncate(journal.c_str(), (off_t)j.size()), 0);
        }
        c.damage(j, size_of(s.path));
        write_bytes(journal, j);
        const Bytes edited = read_all(s.path);

        JournalSummary summary = read_journal(s.path);
        EXPECT_TRUE(summary.torn) << "the damaged record was read as sound";
        EXPECT_EQ(summary.validEnd, (long long)record_of(j, c.number == 1 ? REC_COMMIT : REC_OLD));
        UndoResult r = c.rollBack ? roll_back(s) : undo(s);
        EXPECT_EQ(name_of(r.status), c.status) << undo_result_text(r, c.rollBack);
        EXPECT_EQ(size_of(s.path), (long long)edited.size());
        EXPECT_TRUE(read_all(s.path) == edited) << "bytes written for a damaged record";
    }
}

// Ids go up by one an edit: a journal already holding the largest id
// (written by something else) takes no new edit, whose id would wrap onto
// one in use and whose records would then read as a torn tail.
TEST_F(UndoTest, JournalWithNoEditNumberLeftTakesNoNewEdit)
{
    Survey s = make_survey(dir, "survey", 300);
    ASSERT_EQ(write_alts(s, {{5, 1.0f}}).status, ALTW_OK);
    const Bytes afterFirst = read_all(s.path);
    ASSERT_EQ(write_alts(s, {{6, 2.0f}}).status, ALTW_OK);
    const std::string journal = s.path + ".undo";
    Bytes j = read_all(journal);
    for (size_t at : record_starts(j)) {
        uint64_t id = j[at + 12];
        put_le64(j, at + 12, UINT64_MAX - 2 + id);  // edits 1 and 2 as the two largest ids
        reseal(j, at);
    }
    write_bytes(journal, j);
    ASSERT_EQ(read_journal(s.path).edits.size(), 2u);
    const Bytes edited = read_all(s.path);

    AltWriteResult w = write_alts(s, {{9, 3.0f}});
    EXPECT_EQ(w.status, ALTW_JOURNAL_FAILED) << write_result_text(w);
    EXPECT_NE(w.journalError.find("no edit number left"), std::string::npos) << w.journalError;
    EXPECT_TRUE(read_all(s.path) == edited);
    EXPECT_TRUE(read_all(journal) == j);
    // The edits there can still be undone, the last first.
    EXPECT_EQ(name_of(undo(s).status), "Done");
    EXPECT_TRUE(read_all(s.path) == afterFirst);
}

TEST_F(UndoTest, JournalGoesToTheStateFolderWhenTheSurveyFolderIsReadOnly)
{
    // The survey's folder is made read-only for the user who edits; as
    // root, who may write anywhere, the edit runs as user nobody.
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    std::string folder = dir.file("readonly");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string state = dir.file("userstate");
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    Survey s = make_survey(dir, "readonly/line 3.talven", 300);
    ASSERT_EQ(chmod(s.path.c_str(), 0666), 0);
    if (root) {
        ASSERT_EQ(chown(state.c_str(), user, group), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const Bytes original = read_all(s.path);
    auto as_user = [&](const std::function<int()> &work) {
        return in_child([&] {
            if (root && (setgid(group) != 0 || setuid(user) != 0))
                return 90;
            return work();
        });
    };

    Ended e = as_user([&] {
        AltWriteResult r = write_alts(s, {{7, 3.0f}, {8, 4.0f}});
        return r.status == ALTW_OK ? 0 : 10 + r.status;
    });
    ASSERT_EQ(e.status, 0);
    EXPECT_FALSE(read_all(s.path) == original);
    EXPECT_FALSE(exists(s.path + ".undo"));
    const std::string journal =
        state + "/quorvin/" + escape_survey_path(survey_absolute_path(s.path)) + ".undo";
    struct stat st;
    ASSERT_EQ(lstat(journal.c_str(), &st), 0) << journal;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, user);
    ASSERT_EQ(lstat((state + "/quorvin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    e = as_user([&] { return (int)undo(s).status; });
    EXPECT_EQ(e.status, (int)UndoStatus::Done);
    EXPECT_TRUE(read_all(s.path) == original);
    chmod(folder.c_str(), 0755);
}

TEST_F(UndoTest, JournalThatCannotBeWrittenStopsTheEditBeforeTheSurvey)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &journal, const TempDir &dir)> plant;
    } cases[] = {
        {"a symbolic link in its place",
         [](const std::string &j, const TempDir &d) {
             std::string target = d.file("elsewhere");
             FILE *f = std::fopen(target.c_str(), "w");
             std::fputs("not yours", f);
             std::fclose(f);
             ASSERT_EQ(symlink(target.c_str(), j.c_str()), 0);
         }},
        {"a dangling symbolic link",
         [](const std::string &j, const TempDir &d) {
             ASSERT_EQ(symlink(d.file("nothing-here").c_str(), j.c_str()), 0);
         }},
        {"a folder in its place",
         [](const std::string &j, const TempDir &) { ASSERT_EQ(mkdir(j.c_str(), 0700), 0); }},
        {"a file that is no journal",
         [](const std::string &j, const TempDir &) {
             FILE *f = std::fopen(j.c_str(), "w");
             std::fputs("field notes, not a journal\n", f);
             std::fclose(f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        Survey s = make_survey(d, "survey", 300);
        const std::string journal = s.path + ".undo";
        c.plant(journal, d);
        const Bytes original = read_all(s.path);
        const Bytes planted = read_all(d.file("elsewhere"));
        const Bytes plantedJournal = read_all(journal);

        AltWriteResult w = write_alts(s, {{3, 9.0f}});
        EXPECT_EQ(w.status, ALTW_JOURNAL_FAILED);
        EXPECT_NE(write_result_text(w).find("No altitudes were written"), std::string::npos);
        JournalNote note;
        FilterOutcome f = remove_feature(s, {5, 4, 300, 1}, &note);
        EXPECT_EQ(f.pingsChanged, 0);
        EXPECT_TRUE(note.failed);
        EXPECT_NE(journaled_filter_message(f, note).find("Nothing was changed"), std::string::npos)
            << journaled_filter_message(f, note);
        EXPECT_TRUE(read_all(s.path) == original) << "the survey was changed";
        EXPECT_TRUE(read_all(d.file("elsewhere")) == planted);
        EXPECT_TRUE(read_all(journal) == plantedJournal);
        EXPECT_FALSE(exists(d.file("state"))) << "the journal went elsewhere instead";
    }
}

TEST_F(UndoTest, ReadOnlySurveyIsNeitherJournaledNorChanged)
{
    Survey s = make_survey(dir, "survey", 300);
    const Bytes original = read_all(s.path);
    EXPECT_EQ(write_alts(s, {{3, 9.0f}}, O_RDONLY).status, ALTW_READ_ONLY);
    int fd = open(s.path.c_str(), O_RDONLY);
    JournalNote note;
    FilterOutcome f = journaled_filter_file(s.path, fd, s.g, {5, 4, 300, 1}, nullptr, nullptr, &note);
    close(fd);
    EXPECT_EQ(f.status, FilterStatus::Refused);
    EXPECT_FALSE(exists(s.path + ".undo"));

    // An edit made while writable is not undone through a read-only file.
    ASSERT_EQ(write_alts(s, {{3, 9.0f}}).status, ALTW_OK);
    const Bytes edited = read_all(s.path);
    EXPECT_EQ(name_of(undo(s, O_RDONLY).status), "ReadOnly");
    EXPECT_TRUE(read_all(s.path) == edited);
    EXPECT_EQ(name_of(undo(s).status), "Done");
    EXPECT_TRUE(read_all(s.path) == original);
}

TEST_F(UndoTest, JournalSizeFollowsTheBytesChanged)
{
    journal_ahead_bytes = 128LL << 20;
    struct Case {
        int pings, replace;
    } cases[] = {{2000, 1}, {4000, 1}, {4000, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pings) + " pings, R " + std::to_string(c.replace));
        TempDir d;
        Survey s = make_survey(d, "survey", c.pings);
        FilterOutcome out = remove_feature(s, {5, 4, 300, c.replace});
        ASSERT_EQ(out.status, FilterStatus::Done);
        const long long changed = out.pingsChanged * c.replace;
        const long long size = size_of(s.path + ".undo");
        // Old and new bytes of every run, and a few hundred bytes of
        // records around them: never anything like the file's size.
        EXPECT_GE(size, 2 * changed);
        EXPECT_LE(size, 2 * changed + 400) << "the journal holds more than the runs";
        EXPECT_LT(size * 100, size_of(s.path));
    }
}

TEST_F(UndoTest, FailuresDuringTheUndoAreReportedNeverSuccess)
{
    Survey s = make_survey(dir, "survey", 300);
    const Bytes original = read_all(s.path);
    ASSERT_EQ(write_alts(s, {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}}).status, ALTW_OK);
    const Bytes edited = read_all(s.path);

    // The journal cannot record that the undo begins: nothing is written.
    int fd = open(s.path.c_str(), O_RDWR);
    int probe = open((s.path + ".undo").c_str(), O_RDONLY);
    close(probe);
    faults.syncFd = probe;  // the journal gets the descriptor just freed
    UndoResult r = undo_last_edit(s.path, fd);
    faults = Faults{};
    EXPECT_EQ(name_of(r.status), "JournalWriteFailed");
    EXPECT_TRUE(read_all(s.path) == edited);

    // The survey's second write fails (written with pwrite, so that it can
    // be made to fail): reported, the undo stays open and is finished by
    // the next undo.
    undo_view_files(false);
    faults.writeFd = fd;
    faults.writesLeft = 1;
    r = undo_last_edit(s.path, fd);
    faults = Faults{};
    undo_view_files(true);
    EXPECT_EQ(name_of(r.status), "WriteFailed");
    EXPECT_NE(undo_result_text(r, false).find("Input/output error"), std::string::npos);
    EXPECT_EQ(interrupted_edit(read_journal(s.path))->state, EditState::UndoStarted);
    r = undo_last_edit(s.path, fd);
    EXPECT_EQ(name_of(r.status), "Done");
    EXPECT_TRUE(read_all(s.path) == original);

    // The survey cannot be synced: said so, not success.
    ASSERT_EQ(write_alts(s, {{4, 4.0f}}).status, ALTW_OK);
    faults.syncFd = fd;
    r = undo_last_edit(s.path, fd);
    faults = Faults{};
    EXPECT_EQ(name_of(r.status), "SyncFailed");
    EXPECT_NE(undo_result_text(r, false).find("may be lost"), std::string::npos);

    // Another program cuts the survey short while the bytes go back, so
    // that the last range lies past the new end on the page that holds it:
    // its stores raise no fault but never reach the file. Not success.
    {
        const Bytes before = read_all(s.path);
        ASSERT_EQ(write_alts(s, {{1, 1.5f}, {299, 9.5f}}).status, ALTW_OK);
        const Bytes now = read_all(s.path);
        long long lastRange = (long long)now.size() - 1;
        while (lastRange > 0 && now[(size_t)lastRange] == before[(size_t)lastRange])
            lastRange--;
        while (lastRange > 0 && now[(size_t)lastRange - 1] != before[(size_t)lastRange - 1])
            lastRange--;
        ASSERT_EQ(lastRange / 4096, ((long long)now.size() - 1) / 4096)
            << "the last range must lie on the file's last page";
        static std::string path;
        static off_t cutTo;
        path = s.path;
        cutTo = (off_t)lastRange + 1;
        journal_range_hook = [](long long range) {
            if (range == 0) {
                ASSERT_EQ(truncate(path.c_str(), cutTo), 0);
            }
        };
        r = undo_last_edit(s.path, fd);
        journal_range_hook = nullptr;
        EXPECT_EQ(name_of(r.status), "WriteFailed");
        EXPECT_NE(undo_result_text(r, false).find("Input/output error"), std::string::npos);
        EXPECT_EQ(size_of(s.path), cutTo);
    }
    close(fd);
}

}  // namespace
