// The files no output of the viewer may be written into: the open survey
// (the user's only copy) and its undo journal (the only way back from its
// edits). A saved image or an export is refused when the file it would
// write is one of them, under any name, link or hard link: the test is by
// identity (device and inode), never by name.
#ifndef QUORVIN_UNDO_PROTECT_H
#define QUORVIN_UNDO_PROTECT_H

#include <string>

#include <sys/stat.h>

enum class Protected {
    Free,     // free to write
    Survey,   // the open survey itself
    Journal,  // its undo journal, beside it or in the state folder
};

// What the file of status `out` is: the survey open on surveyFd (-1: none),
// or the journal of the survey at surveyPath ("" : none), or neither.
Protected protected_file(const struct stat &out, int surveyFd, const std::string &surveyPath);

// The same for the file at `path`; Free when nothing is there.
Protected protected_path(const std::string &path, int surveyFd, const std::string &surveyPath);

// The path the survey open on fd has now (from /proc/self/fd); "" when it
// cannot be told.
std::string path_of_open_file(int fd);

#endif
