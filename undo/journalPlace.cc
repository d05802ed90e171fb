// Where the undo journal of a survey lives, and how its file is opened
// and held, without the toolkit.
#include "undo/journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/exactIo.h"
#include "undo/journalParts.h"

namespace journal_parts {

bool sync_folder_of(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    int dir = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool ok = fsync(dir) == 0;
    close(dir);
    return ok;
}

std::string folder_of(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return dirname(copy.data());
}

// Makes every missing folder of `path` with mode 0700.
bool make_folders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two viewers changing one survey at once would interleave their records
// in its journal, and one could roll back as "cut short" an edit the
// other is still making. So whoever edits, undoes, rolls back or keeps
// holds an exclusive lock on the journal for as long as it works with it
// (flock: it goes with the open file and is let go when it is closed, a
// crash included), and whoever comes second is refused. The lock is also
// checked to still be on the journal's name: a journal removed by an edit
// that was abandoned, after this one opened it, is not written to.
bool lock_journal(int fd, const std::string &path)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            errno = EBUSY;
            return false;
        }
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0 || held.st_nlink == 0 || lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        errno = EBUSY;
        return false;
    }
    return true;
}

std::string busy_text(const std::string &path)
{
    return "the undo journal " + path +
           " is in use: another viewer is changing this file or undoing an edit of it";
}

// Opens an existing journal for reading and writing, or for reading only;
// never through a symbolic link, only a regular file of this user. -1 with
// *why set otherwise (errno ENOENT when there is no journal).
int open_journal(const std::string &path, bool write, std::string *why)
{
    int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP)
            *why = "the undo journal " + path + " is a symbolic link; it is not used";
        else if (e != ENOENT)
            *why = "the undo journal " + path + " cannot be opened (" + std::strerror(e) + ")";
        errno = e;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *why = "the undo journal " + path + " is not a plain file of this user; it is not used";
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace journal_parts

using namespace journal_parts;

std::string survey_absolute_path(const std::string &survey)
{
    char resolved[PATH_MAX];
    if (realpath(survey.c_str(), resolved) != nullptr)
        return resolved;
    if (!survey.empty() && survey[0] == '/')
        return survey;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return survey;
    return std::string(cwd) + "/" + survey;
}

std::string escape_survey_path(const std::string &absolute)
{
    std::string out;
    for (unsigned char c : absolute) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            out += (char)c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    // File names stop at 255 bytes: a long path keeps its end (the survey's
    // own name) and a hash of the whole (64-bit FNV-1a).
    constexpr size_t kLongest = 200;
    if (out.size() > kLongest) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : absolute)
            h = (h ^ c) * 1099511628211ULL;
        char hash[20];
        std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)h);
        out = std::string(hash) + "~" + out.substr(out.size() - (kLongest - 17));
    }
    return out;
}

std::string undo_state_folder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/quorvin";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/quorvin";
    return "";
}

std::string journal_beside(const std::string &survey)
{
    // Beside the file itself, so that a survey opened through a symbolic
    // link and under its own name finds the same journal.
    char resolved[PATH_MAX];
    if (realpath(survey.c_str(), resolved) != nullptr)
        return std::string(resolved) + ".undo";
    return survey + ".undo";
}

std::string journal_in_state_folder(const std::string &survey)
{
    std::string folder = undo_state_folder();
    if (folder.empty())
        return "";
    return folder + "/" + escape_survey_path(survey_absolute_path(survey)) + ".undo";
}

std::string existing_journal(const std::string &survey)
{
    for (const std::string &path : {journal_beside(survey), journal_in_state_folder(survey)}) {
        struct stat st;
        if (!path.empty() && lstat(path.c_str(), &st) == 0)
            return path;
    }
    return "";
}

bool journal_in_use(const std::string &survey)
{
    const std::string path = existing_journal(survey);
    if (path.empty())
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = flock(fd, LOCK_SH | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    close(fd);  // lets go of the shared lock, if it was had
    return held;
}
