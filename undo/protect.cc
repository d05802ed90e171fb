// The files no output of the viewer may be written into.
#include "undo/protect.h"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "undo/journal.h"

// The survey is compared through its open descriptor, so a rename since opening does not hide it;
// the journal can only be looked for by name, so an empty surveyPath ends the test after the
// survey.
Protected protected_file(const struct stat &out, int surveyFd, const std::string &surveyPath)
{
    struct stat st {};
    if (surveyFd >= 0 && fstat(surveyFd, &st) == 0 && st.st_dev == out.st_dev &&
        st.st_ino == out.st_ino)
        return Protected::Survey;
    if (surveyPath.empty())
        return Protected::Free;
    for (const std::string &journal :
         {journal_beside(surveyPath), journal_in_state_folder(surveyPath)}) {
        // A candidate that is empty or cannot be stat'ed is passed over, and the other one is
        // still tried.
        if (!journal.empty() && stat(journal.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino)
            return Protected::Journal;
    }
    return Protected::Free;
}

Protected protected_path(const std::string &path, int surveyFd, const std::string &surveyPath)
{
    struct stat out {};
    // stat follows symbolic links, so a link to the survey yields the survey's own device and
    // inode.
    if (stat(path.c_str(), &out) != 0)
        return Protected::Free;
    return protected_file(out, surveyFd, surveyPath);
}

std::string path_of_open_file(int fd)
{
    if (fd < 0)
        return "";
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, hence the byte held back for it.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    std::string path(target, (size_t)n);
    // A survey whose name was removed since it was opened has no journal
    // to find by name.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        // The suffix alone proves nothing: a file really named "a (deleted)" still has a link
        // count of 1 and keeps its path.
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_nlink == 0)
            return "";
    }
    return path;
}
