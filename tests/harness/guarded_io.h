// Past-the-end guards for code that reaches a file's bytes through a view
// in memory (mmap) or through read() into a buffer, so that touching the
// first byte after the data faults at once instead of reading whatever
// lies there.
//
// A program gets them by linking guarded_io and wrapping the calls:
// quorvin_guard_io(target) in CMake adds
//   -Wl,--wrap=mmap,--wrap=munmap,--wrap=read
// after which every read-only view of a file made by the program's own
// code (not by shared libraries) is followed by an inaccessible page, and
// reads can be told to fence off the part of their buffer they did not
// fill (AddressSanitizer builds only).
#ifndef QUORVIN_TESTS_HARNESS_GUARDED_IO_H
#define QUORVIN_TESTS_HARNESS_GUARDED_IO_H

// How read-only views of files are made.
enum class ViewGuard {
    // An ordinary shared mapping of the file with an inaccessible page
    // right after its last page: a file that ends on a page boundary has
    // nothing readable after its last byte, and changes to the file (or
    // its shortening) show in the view as they would without the guard.
    PageAfter,
    // A private copy of the file's bytes placed so that the last byte of
    // the file is the last byte of a page, with the inaccessible page
    // right after it: nothing past the file's end is readable, whatever
    // its size. Later changes to the file do not show in the view.
    ExactEnd,
};

// Chooses how views are made from now on (PageAfter to begin with).
void guard_views(ViewGuard how);

// How many views were made with a guard since the program started.
int guarded_view_count();

// While one of these lives, each read() through the wrapper leaves the part
// of its buffer it did not fill (from the bytes read up to the count asked
// for) marked unaddressable for AddressSanitizer, so reading it is reported.
// The marks are lifted when the guard ends: keep it around a single call
// whose buffers outlive it. Without AddressSanitizer it does nothing.
class ReadTailGuard {
public:
    ReadTailGuard();
    ~ReadTailGuard();
    ReadTailGuard(const ReadTailGuard &) = delete;
    ReadTailGuard &operator=(const ReadTailGuard &) = delete;
};

// True when this build can fence read buffers (AddressSanitizer is on).
bool read_tails_guarded();

#endif
