// File, Retrieve: the file selection dialog, opening the chosen sonar file
// and wiping what was shown from the previous one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Xm/FileSB.h>
#include <Xm/MessageB.h>

#include "harness/gui_harness.h"
#include "sonarfile/fixtures.h"

using namespace harness;

namespace {

const char kButton[] = "FileRetrieveButton";
const char kDialog[] = "GetFileDialog";
const char kReadOnly[] = "File opened for reading only.";

// A pixel value that neither a cleared window nor a black pixmap holds.
constexpr unsigned long kPainted = GREY_BASE + 40;

// Writes `size` bytes of a counting pattern to `path`.
void write_file(const std::string &path, int size)
{
    // Byte i holds i x 7 modulo 256, so byte 40 is 24 and the pattern repeats every 256 bytes. A
    // failed ASSERT below leaves only this helper; the calling test runs on.
    std::vector<unsigned char> bytes((size_t)size);
    for (int i = 0; i < size; i++)
        bytes[(size_t)i] = (unsigned char)(i * 7);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::string &path)
{
    // The links under /proc/self/fd name resolved paths, so `path` has to be resolved the same way
    // before the two can be compared. A path that does not exist counts as 0 descriptors.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr)
        return 0;
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (dirent *e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The entries "." and ".." are not links, so readlink fails on them and they are passed
        // over here.
        if (n <= 0)
            continue;
        // readlink does not terminate what it writes; the size passed above keeps one byte free
        // for this.
        target[n] = '\0';
        count += std::strcmp(target, real) == 0;
    }
    closedir(dir);
    return count;
}

// The mask strips status flags such as O_APPEND. O_RDONLY is 0, so the mode has to be compared as
// a whole value and cannot be tested as a bit.
int access_mode(int fd) { return fcntl(fd, F_GETFL) & O_ACCMODE; }

// Moves the main window to the right half of the screen and raises it while
// it lives, so that what is read back from its window is its own drawing and
// not that of another viewer on the same display (tests run side by side).
class MainWindowAside {
public:
    MainWindowAside()
    {
        Widget shell = viewer().shell;
        // The old position is read before the move, so that the destructor can put the window back
        // for the tests that follow.
        XtVaGetValues(shell, XmNx, &x_, XmNy, &y_, NULL);
        XtVaSetValues(shell, XmNx, 740, XmNy, 200, NULL);
        XRaiseWindow(display(), XtWindow(shell));
        pump();
    }
    ~MainWindowAside()
    {
        XtVaSetValues(viewer().shell, XmNx, x_, XmNy, y_, NULL);
        pump();
    }

private:
    Position x_ = 0, y_ = 0;
};

// Every test works on the one viewer of the process and on its globals (fp1, image, display_data),
// so SetUp and TearDown both bring these back to a known state. A test may therefore leave its
// file, its screen image or even its dialog behind.
class FileRetrieve : public ::testing::Test {
protected:
    void SetUp() override
    {
        d = &viewer();
        close_file();
        set_sensitive(d, kButton, true);
        // A nonzero start value, so that a 0 found after choosing a file can only have been put
        // there by the opening.
        d->bitsPerPixel = 16;
    }

    void TearDown() override
    {
        // The selection box sits in a dialog shell of its own; destroying the parent removes both,
        // where destroying the box alone would leave the shell.
        if (Widget dialog = widget(kDialog))
            XtDestroyWidget(XtParent(dialog));
        close_file();
        drop_screen();
        set_sensitive(d, kButton, true);
        pump();
    }

    // Resetting fp1 to -1 marks that no file is open and keeps a second call from closing a
    // descriptor number that has since been given to something else.
    static void close_file()
    {
        if (fp1 >= 0)
            close(fp1);
        fp1 = -1;
    }

    // Presses File, Retrieve and returns the dialog it made.
    Widget open_dialog()
    {
        press(kButton);
        pump();
        return widget(kDialog);
    }

    // Chooses `path` in a new open dialog with OK, acknowledging messages;
    // returns the messages seen. `rightAfter` runs once OK has been handled,
    // before any further event (an exposure would repaint the window).
    std::vector<SeenDialog> choose(const std::string &path,
                                   const std::function<void()> &rightAfter = nullptr)
    {
        // Returns an empty list when no dialog appears, which looks the same as a choice without
        // messages; the EXPECT below is what records that failure.
        Widget dialog = open_dialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr)
            return {};
        // The responder must exist before OK is pressed, since a message may come up while the
        // press is still being handled. It stays alive through the last pump, so later messages
        // are collected too.
        Responder r;
        r.acknowledge_messages();
        type_text(XmFileSelectionBoxGetChild(dialog, XmDIALOG_TEXT), path);
        press(XmFileSelectionBoxGetChild(dialog, XmDIALOG_OK_BUTTON));
        if (rightAfter)
            rightAfter();
        pump();
        return r.seen();
    }

    void cancel_dialog()
    {
        Widget dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        press(XmFileSelectionBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
        pump();
    }

    // Something shown from a file: a painted backing pixmap and window,
    // and a screen image with its pixel buffer.
    void fake_screen()
    {
        // The main GC is borrowed to paint and then set back to white, since the viewer draws with
        // it as well. XSync makes sure the server has carried out the painting before a test goes
        // on.
        Display *dpy = display();
        XSetForeground(dpy, d->main_gc, kPainted);
        XFillRectangle(dpy, d->imagePixmap, d->main_gc, 0, 0, SCREEN_SIZE, SCREEN_SIZE);
        XFillRectangle(dpy, XtWindow(d->graphics), d->main_gc, 0, 0, SCREEN_SIZE, SCREEN_SIZE);
        XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(XtScreen(d->shell)));
        XSync(dpy, False);
        // Releases the image of an earlier call first; otherwise the new pointers would overwrite
        // the only references to it.
        drop_screen();
        // Allocated with XtCalloc because drop_screen releases it with XtFree. The image only
        // borrows this buffer.
        display_data = (unsigned char *)XtCalloc(SCREEN_SIZE * SCREEN_SIZE, 1);
        image = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 8, ZPixmap, 0,
                             (char *)display_data, SCREEN_SIZE, SCREEN_SIZE, 8, 0);
    }

    static void drop_screen()
    {
        if (image) {
            // XDestroyImage frees the data it points to as well. Detaching the buffer first leaves
            // it to the XtFree below, so it is freed once.
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
        }
        XtFree((char *)display_data);
        display_data = nullptr;
    }

    // Cells of the backing pixmap / the window that still hold kPainted.
    static int painted(Drawable drawable)
    {
        // Counts one for each pixel that matches, so a fully painted drawable gives SCREEN_SIZE x
        // SCREEN_SIZE and a cleared one gives 0.
        int count = 0;
        for (uint8_t p : read_pixels(drawable, 0, 0, SCREEN_SIZE, SCREEN_SIZE))
            count += p == kPainted;
        return count;
    }

    std::string label() { return text_of(require("FileName")); }

    draw *d = nullptr;
    TempDir dir;
};

// Ends with the dialog still up and the button insensitive; TearDown takes the dialog down and
// enables the button again.
TEST_F(FileRetrieve, RetrieveShowsAFileSelectionDialogOnce)
{
    ASSERT_TRUE(is_sensitive(kButton));
    Widget dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(XmIsFileSelectionBox(dialog));
    EXPECT_TRUE(XtIsManaged(dialog));
    EXPECT_TRUE(XtIsShell(XtParent(dialog)));
    EXPECT_EQ(XtParent(XtParent(dialog)), d->shell);
    // The mask "*" lists every file of the folder.
    EXPECT_EQ(text_of(dialog, XmNpattern), "*");
    EXPECT_FALSE(is_sensitive(kButton)) << "a second dialog must not be possible";
}

// Paints the pixmap and the window first, then checks that opening wipes both. The window is
// counted from the `rightAfter` hook, before pending exposures are handled, so the count shows the
// clearing itself and not a later repaint.
TEST_F(FileRetrieve, OkOpensTheFileReadWriteAndClearsTheDisplay)
{
    std::string path = dir.file("survey.son");
    write_file(path, 8192);
    MainWindowAside aside;
    fake_screen();
    // Without these two checks the later counts of 0 would also pass if the painting had not
    // worked.
    ASSERT_GT(painted(d->imagePixmap), 0);
    ASSERT_GT(painted(XtWindow(d->graphics)), 0);

    // Starts at -1 so that a hook that did not run cannot pass for a cleared window.
    int paintedInWindow = -1;
    std::vector<SeenDialog> seen =
        choose(path, [&] { paintedInWindow = painted(XtWindow(d->graphics)); });
    EXPECT_EQ(paintedInWindow, 0) << "the window must be cleared";
    EXPECT_TRUE(seen.empty()) << "no message for a writable file";
    ASSERT_GE(fp1, 0);
    EXPECT_EQ(access_mode(fp1), O_RDWR);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 0);
    EXPECT_EQ(label(), "File is: " + path);
    EXPECT_EQ(d->bitsPerPixel, 0) << "the next read must probe the header";
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(display_data, nullptr);
    EXPECT_EQ(painted(d->imagePixmap), 0);
    // A painted count of 0 only says that kPainted is gone; this loop demands that each pixel is
    // black.
    for (uint8_t p : read_pixels(d->imagePixmap, 0, 0, SCREEN_SIZE, SCREEN_SIZE))
        ASSERT_EQ(p, BlackPixelOfScreen(XtScreen(d->shell)));
    EXPECT_TRUE(is_sensitive(kButton));
    EXPECT_EQ(widget(kDialog), nullptr);
    EXPECT_EQ(descriptors_on(path), 1);
}

// Offset 1234 and depth 8 differ from the 0 and 0 that opening a file leaves, so a cancel that
// reopened or reset anything would show.
TEST_F(FileRetrieve, CancelKeepsTheOpenFileAndTheDisplay)
{
    std::string path = dir.file("survey.son");
    write_file(path, 8192);
    ASSERT_TRUE(choose(path).empty());
    int open = fp1;
    ASSERT_GE(open, 0);
    lseek(fp1, 1234, SEEK_SET);
    d->bitsPerPixel = 8;
    fake_screen();
    XImage *shown = image;

    cancel_dialog();
    EXPECT_EQ(fp1, open);
    EXPECT_EQ(access_mode(fp1), O_RDWR);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 1234);
    EXPECT_EQ(d->bitsPerPixel, 8);
    EXPECT_EQ(image, shown);
    EXPECT_EQ(painted(d->imagePixmap), SCREEN_SIZE * SCREEN_SIZE);
    EXPECT_EQ(label(), "File is: " + path);
    EXPECT_TRUE(is_sensitive(kButton));
    EXPECT_EQ(widget(kDialog), nullptr);
}

// Moves the offset away from 0 before the second choice, so that finding 0 afterwards proves a
// fresh open. The descriptor may get the same number again, so fp1 is not compared with its old
// value.
TEST_F(FileRetrieve, ChoosingTheOpenFileAgainReopensItAtTheStart)
{
    std::string path = dir.file("survey.son");
    write_file(path, 8192);
    ASSERT_TRUE(choose(path).empty());
    lseek(fp1, 4096, SEEK_SET);
    d->bitsPerPixel = 8;
    fake_screen();

    ASSERT_TRUE(choose(path).empty());
    ASSERT_GE(fp1, 0);
    EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 0);
    EXPECT_EQ(descriptors_on(path), 1) << "the old descriptor must be closed";
    EXPECT_EQ(d->bitsPerPixel, 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(painted(d->imagePixmap), 0);
}

// A folder mounted read-only (as root) or a file without write permission
// (otherwise): the file opens for reading only.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const TempDir &dir) : folder_(dir.file("ro"))
    {
        // The file is written before the folder or the file is locked, since it could not be
        // created afterwards.
        mkdir(folder_.c_str(), 0755);
        path_ = folder_ + "/survey.son";
        write_file(path_, 4096);
        // Root passes over permission bits, so mode 0444 would not stop it; only a read-only mount
        // does. The folder is bound onto itself to become a mount of its own, and a second call
        // makes it read-only, because the first bind ignores that flag.
        if (geteuid() == 0) {
            mounted_ = mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (mounted_)
                mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                      nullptr);
        } else {
            chmod(path_.c_str(), 0444);
        }
        // Tries the very open that has to fail instead of relying on the results of mount and
        // chmod. Where mounting is not permitted, the open succeeds, usable_ stays false and the
        // test is skipped.
        int fd = open(path_.c_str(), O_RDWR);
        usable_ = fd < 0;
        if (fd >= 0)
            close(fd);
    }
    ~ReadOnlyFile()
    {
        // MNT_DETACH works even while a descriptor is still open in the folder, as happens when a
        // failed ASSERT leaves the test before close_file.
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    bool usable() const { return usable_; }
    const std::string &path() const { return path_; }

private:
    std::string folder_, path_;
    bool mounted_ = false;
    bool usable_ = false;
};

// A file that can only be read still counts as opened: the label and fp1 change as usual, with one
// error message on top.
TEST_F(FileRetrieve, FileThatCannotBeWrittenOpensReadOnlyWithMessage12)
{
    ReadOnlyFile file(dir);
    if (!file.usable())
        GTEST_SKIP() << "cannot make a file that this user cannot open for writing";
    std::vector<SeenDialog> seen = choose(file.path());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, kReadOnly);
    EXPECT_EQ(seen[0].dialogType, XmDIALOG_ERROR);
    ASSERT_GE(fp1, 0);
    EXPECT_EQ(access_mode(fp1), O_RDONLY);
    EXPECT_EQ(label(), "File is: " + file.path());
    EXPECT_EQ(d->bitsPerPixel, 0);
    // Closed here because `file` unmounts its folder at the end of this scope, before TearDown
    // runs.
    close_file();
}

struct UnopenableCase {
    const char *what;
    const char *name;   // under the test's folder; "" = the folder itself
    const char *reason; // the system's reason, as the message gives it
};

// Each pass opens the previous file afresh and gives it a distinct offset, depth and top ping,
// then checks that a failed choice changes none of them. The folder case matters because a
// directory can be opened for reading, though not for writing.
TEST_F(FileRetrieve, FailedOpenKeepsTheOpenFileItsScreenAndLabelAndSaysWhy)
{
    const UnopenableCase cases[] = {
        {"missing", "no-such.son", "No such file or directory"},
        {"folder", "", "Is a directory"},
    };
    std::string previous = dir.file("previous.son");
    write_file(previous, 4096);
    for (const UnopenableCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(choose(previous).empty());
        fake_screen();
        int open = fp1;
        ASSERT_GE(open, 0);
        ASSERT_EQ(lseek(fp1, 1000, SEEK_SET), 1000);
        d->bitsPerPixel = 8;
        d->top_ping = 77;
        // The empty name selects the test's folder itself, which exists but is no file.
        std::string path = *c.name ? dir.file(c.name) : dir.path;

        std::vector<SeenDialog> seen = choose(path);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].text.find(path), std::string::npos) << seen[0].text;
        EXPECT_NE(seen[0].text.find(c.reason), std::string::npos) << seen[0].text;
        EXPECT_EQ(seen[0].dialogType, XmDIALOG_ERROR);
        // Everything about the file that was open is as it was.
        EXPECT_EQ(fp1, open);
        EXPECT_EQ(descriptors_on(previous), 1);
        EXPECT_EQ(lseek(fp1, 0, SEEK_CUR), 1000);
        EXPECT_EQ(label(), "File is: " + previous);
        EXPECT_EQ(d->bitsPerPixel, 8);
        EXPECT_EQ(d->top_ping, 77);
        EXPECT_NE(image, nullptr);
        EXPECT_EQ(painted(d->imagePixmap), SCREEN_SIZE * SCREEN_SIZE);
        EXPECT_TRUE(is_sensitive(kButton));
        EXPECT_EQ(widget(kDialog), nullptr);
    }
    // SetUp does not reset top_ping, so the value is put back here for the tests that share the
    // viewer.
    d->top_ping = 0;
}

// SetUp has closed any file, so fp1 must still be -1 after the failure and the label must end
// after its prefix.
TEST_F(FileRetrieve, FailedOpenWithNoFileOpenLeavesNoneOpen)
{
    std::string path = dir.file("absent.son");
    std::vector<SeenDialog> seen = choose(path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("No such file or directory"), std::string::npos) << seen[0].text;
    EXPECT_EQ(fp1, -1);
    EXPECT_EQ(label(), "File is: ");
}

TEST_F(FileRetrieve, OpeningReleasesTheZoomImageAndShrinksTheZoomArea)
{
    std::string path = dir.file("survey.son");
    write_file(path, 4096);
    Widget area = require("ZoomArea");
    ASSERT_NE(area, nullptr);
    Display *dpy = display();
    // The zoom area shrinks to 50 x 50 only when there was a zoom image to release; the pass
    // without one must keep its 300 x 200.
    for (bool zoomShown : {false, true}) {
        SCOPED_TRACE(zoomShown ? "with a zoom image" : "without a zoom image");
        XtVaSetValues(area, XmNwidth, 300, XmNheight, 200, NULL);
        if (zoomShown) {
            // The test hands both the buffer and the image to the viewer and frees neither;
            // opening the file has to release them and null both pointers.
            sub_sample_sonar = (unsigned char *)XtCalloc(300 * 200, 1);
            subimage = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 8, ZPixmap,
                                    0, (char *)sub_sample_sonar, 300, 200, 8, 0);
        }
        ASSERT_TRUE(choose(path).empty());
        EXPECT_EQ(subimage, nullptr);
        EXPECT_EQ(sub_sample_sonar, nullptr);
        Dimension w = 0, h = 0;
        XtVaGetValues(area, XmNwidth, &w, XmNheight, &h, NULL);
        EXPECT_EQ(w, zoomShown ? 50 : 300);
        EXPECT_EQ(h, zoomShown ? 50 : 200);
    }
}

}  // namespace
