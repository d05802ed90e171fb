// Where a survey's contact list lives, and its reading and safe writing.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contacts/contact.h"
#include "contacts/contactFiles.h"
#include "contacts/csv.h"
#include "io/exactIo.h"
#include "undo/journal.h"
#include "undo/journalParts.h"

// A survey's path is turned into one list path, whose CSV text is parsed on loading and replaced
// whole on saving. Saving first loads the list already at that path and gives up if it comes back
// read-only, so contacts that could not be parsed are not lost. The new text goes into a temporary
// file named after the list, with a dot and six more characters. The stray sweep recognises
// leftovers by that same shape, so the two must change together.
void (*contacts_save_hook)() = nullptr;

namespace {

const char kSuffix[] = ".contacts.csv";

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A failure that left no error number is worded as an I/O error, since strerror(0) would tell the
// user of success.
std::string system_words(int err)
{
    return std::strerror(err ? err : EIO);
}

}  // namespace

std::string contacts_beside(const std::string &survey)
{
    // Beside the file itself, as its journal is: a survey opened through a
    // symbolic link and under its own name has one list.
    char resolved[PATH_MAX];
    if (realpath(survey.c_str(), resolved) != nullptr)
        return std::string(resolved) + kSuffix;
    return survey + kSuffix;
}

std::string contacts_in_state_folder(const std::string &survey)
{
    const std::string folder = undo_state_folder();
    if (folder.empty())
        return "";
    return folder + "/" + escape_survey_path(survey_absolute_path(survey)) + kSuffix;
}

// Existing lists are looked for before folder permissions, so a list begun in the state folder
// stays in use after the survey's folder becomes writable. When both exist, the one beside the
// survey wins.
std::string contacts_path(const std::string &survey)
{
    const std::string beside = contacts_beside(survey);
    const std::string state = contacts_in_state_folder(survey);
    // A list that exists is the list, wherever it was made.
    if (exists(beside))
        return beside;
    if (exists(state))
        return state;
    // With no state folder the path beside the survey is returned even if its folder cannot be
    // written; the save then reports the failure.
    if (access(journal_parts::folder_of(beside).c_str(), W_OK) == 0 || state.empty())
        return beside;
    return state;
}

ContactList load_contacts(const std::string &path)
{
    ContactList list;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file may count as an empty list. Any other failure, such as a denied
        // permission, has to be read-only, or save_contacts would replace contacts that were never
        // loaded.
        if (errno == ENOENT)
            return list;
        list.readOnly = true;
        list.problem = "the contact list " + path + " cannot be opened (" +
                       system_words(errno) + ")";
        return list;
    }
    std::string text;
    // Zeroed because the failure message tests st_mode even when fstat filled nothing in.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_size > 0) {
        text.resize((size_t)st.st_size);
        long long got = read_up_to(fd, &text[0], text.size(), 0);
        // A short count, as when the file shrinks after fstat, fails the load: a list parsed
        // without its tail would lose it for good at the next save.
        ok = got == (long long)text.size();
    }
    // Kept before close, which may change errno.
    int err = errno;
    close(fd);
    if (!ok) {
        list.readOnly = true;
        list.problem = "the contact list " + path + " cannot be read (" +
                       (S_ISREG(st.st_mode) ? system_words(err) : std::string("not a plain file")) +
                       ")";
        return list;
    }
    return parse_contacts_csv(text);
}

bool save_contacts(const std::string &path, const std::vector<Contact> &contacts,
                   std::string *error)
{
    auto fail = [&](const std::string &what, int err) {
        if (error)
            *error = what + " (" + system_words(err) + ")";
        return false;
    };
    // The list only ever takes a name of its own: never the survey's, never
    // its journal's.
    const std::string fileName = path.substr(path.rfind('/') + 1);
    // The suffix has 13 characters, so a file called just ".contacts.csv" is refused, while
    // "a.contacts.csv" passes.
    if (!ends_with(fileName, kSuffix) || fileName.size() == sizeof kSuffix - 1) {
        if (error)
            *error = "the contact list " + path + " does not end in " + kSuffix + "; not written";
        return false;
    }
    // A list that cannot be read is the user's to mend, never overwritten.
    ContactList old = load_contacts(path);
    if (old.readOnly) {
        if (error) {
            *error = "the contact list " + path + " cannot be read";
            if (old.badLine > 0)
                *error += " (line " + std::to_string(old.badLine) + ": " + old.problem + ")";
            else if (!old.problem.empty())
                *error += " (" + old.problem + ")";
            *error += "; it is not written over";
        }
        return false;
    }
    const std::string folder = journal_parts::folder_of(path);
    const std::string state = undo_state_folder();
    // Folders are made only under the state folder. The slash is part of the comparison, so with a
    // state folder "/s/q" the path "/s/qx/..." does not match.
    if (!state.empty() && path.compare(0, state.size() + 1, state + "/") == 0 &&
        !journal_parts::make_folders(folder))
        return fail("could not make the folder " + folder, errno);

    // The temporary lies in the list's own folder because rename cannot cross file systems.
    // mkostemp overwrites the six X's in place, hence the writable, null-terminated copy.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("could not make a new contact list in " + folder, errno);
    temp = name.data();
    // The new list keeps the old one's permissions; a first list gets the
    // usual ones of a new file.
    struct stat st;
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0644, where mkostemp alone would leave 0600.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string text = contacts_csv_text(contacts);
    // The data must be synced before the rename, or a crash could leave the list's name on an
    // empty or partial file.
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
    int err = errno;
    // close can report a late write error; an earlier failure keeps its own error number.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return fail("could not write the contact list " + temp, err);
    }
    if (contacts_save_hook)
        contacts_save_hook();
    if (rename(temp.c_str(), path.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return fail("could not put the new contact list in place of " + path, err);
    }
    if (!journal_parts::sync_folder_of(path))
        return fail("the contact list " + path + " was written, but its folder could not be synced",
                    errno);
    return true;
}

int remove_stray_saves(const std::string &listPath, long long now)
{
    const std::string folder = journal_parts::folder_of(listPath);
    const std::string list = listPath.substr(listPath.rfind('/') + 1);
    // mkostemp's six characters after the list's name and a dot.
    const size_t length = list.size() + 7;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // The length is compared first, which keeps the index of the dot within the name. For
        // "a.contacts.csv" (14 characters) only names of 21 pass.
        if (name.size() != length || name.compare(0, list.size(), list) != 0 ||
            name[list.size()] != '.')
            continue;
        bool ours = true;
        // isalnum depends on the locale, so bytes from 0x80 up are ruled out separately.
        for (size_t k = list.size() + 1; k < length; k++)
            ours = ours && std::isalnum((unsigned char)name[k]) && (unsigned char)name[k] < 0x80;
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat judges a link itself, not its target. With now at 1000, a file changed at 941
        // stays, as its save may still be running, and one changed at 939 goes.
        if (!ours || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (long long)st.st_mtime > now - kStraySaveAge)
            continue;
        if (unlink(path.c_str()) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

// Gaps are filled first: with C001 and C003 taken the answer is C002, so a deleted contact's name
// can come back. The loop ends after at most one try more than there are contacts.
std::string next_contact_name(const std::vector<Contact> &contacts)
{
    std::set<std::string> taken;
    for (const Contact &c : contacts)
        taken.insert(c.name);
    for (long long n = 1;; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "C%03lld", n);
        if (!taken.count(name))
            return name;
    }
}
