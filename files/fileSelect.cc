// File selection: the dialogs that choose the sonar file to open or the
// file an image is saved into, and the opening of the sonar file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/FileSB.h>

#include "altitude/altitude.h"
#include "contacts/contactsUi.h"
#include "display/screen.h"
#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "undo/protect.h"
#include "undo/undo.h"

namespace {

// Which dialog belongs to which button; the dialog's name says what it is for.
struct DialogRow {
    const char *button;
    const char *dialog;
    const char *labelPrefix;
};
const DialogRow kDialogs[] = {
    {"FileRetrieveButton", "GetFileDialog", "File is: "},
    {"ZoomSaveImageButton", "ZoomSaveFileDialog", "Image saved in: "},
    {"MainSaveImageButton", "MainSaveFileDialog", "Image saved in: "},
};

const char kNotSaved[] = "Could not save selected image";
const char kIsSonarFile[] =
    "That is the open sonar file: saving the image there would destroy the survey.\n"
    "Please choose another file.";
const char kIsUndoJournal[] =
    "That is the undo journal of the open sonar file: saving the image there would\n"
    "lose the only way to take back its edits. Please choose another file.";

const DialogRow *row_for_dialog(draw *d, Widget dialog)
{
    for (const DialogRow &row : kDialogs)
        if (dialog == find_widget(d, row.dialog))
            return &row;
    return nullptr;
}

// Plain text of the selection's compound string.
std::string selection_text(XmString value)
{
    std::string out;
    if (value == nullptr)
        return out;
    char *text = nullptr;
    if (XmStringGetLtoR(value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text) && text) {
        out = text;
        XtFree(text);
    }
    return out;
}

void set_status_label(draw *d, const std::string &text)
{
    XmString s = make_xmstring(text.c_str());
    XtVaSetValues(find_widget(d, "FileName"), XmNlabelString, s, NULL);
    XmStringFree(s);
}

}  // namespace

void file_select(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    const DialogRow *row = nullptr;
    for (const DialogRow &r : kDialogs)
        if (w == find_widget(d, r.button))
            row = &r;
    if (row == nullptr)
        return;
    XtSetSensitive(w, False);
    XmUpdateDisplay(d->shell);

    XmString mask = make_xmstring("*");
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNallowShellResize, True); n++;
    XtSetArg(args[n], XmNkeyboardFocusPolicy, XmPOINTER); n++;
    XtSetArg(args[n], XmNdirMask, mask); n++;
    Widget dialog = XmCreateFileSelectionDialog(d->shell, const_cast<char *>(row->dialog),
                                                args, n);
    XmStringFree(mask);
    XtAddCallback(dialog, XmNokCallback, file_retriever, (XtPointer)d);
    XtAddCallback(dialog, XmNcancelCallback, file_retriever, (XtPointer)d);
    XtManageChild(dialog);
}

// Opens `path` read-write, or read-only when it may not be written
// (flagged through *readOnly); -1 with errno set when it cannot be opened
// as a sonar file at all.
static int open_path(const char *path, bool *readOnly)
{
    *readOnly = false;
    // Only regular files are sonar files: a directory would read as
    // nothing, and opening a pipe would wait for a writer for ever.
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = ENODEV;
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    fd = open(path, O_RDONLY | O_CLOEXEC);
    *readOnly = fd >= 0;
    return fd;
}

std::string open_failure_text(const char *path, int err)
{
    const char *why = err == ENODEV ? "it is not a regular file" : std::strerror(err);
    return std::string("Could not open ") + path + ":\n" + why +
           ".\nThe file that was open stays open.";
}

bool open_sonar_file(draw *d, const char *path)
{
    // The new file is opened before the old one is let go, so that a path
    // that cannot be opened leaves the open file, its screen and its
    // label as they were.
    bool readOnly = false;
    int fd = open_path(path, &readOnly);
    if (fd < 0) {
        message_show_text(d, open_failure_text(path, errno).c_str());
        return false;
    }
    if (fp1 != -1) {
        altitude_forget_file();
        close(fp1);
    }
    fp1 = fd;
    xtf_file_opened();
    if (readOnly)
        message_display(d, MSG_READ_ONLY);
    // An edit of this survey cut short is settled before anything is read.
    undo_survey_opened(d, path, readOnly);
    // Its contacts, and no longer those of the survey open before.
    contacts_survey_opened(d, path);
    return true;
}

int open_image_file(draw *d, const char *path)
{
    // Opened without emptying it first: when it proves to be the sonar
    // file (under any name or link), nothing of it has been touched.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        message_display(d, MSG_READ_ONLY);
        return -1;
    }
    struct stat out {};
    bool known = fstat(fd, &out) == 0;
    const char *survey = open_survey_path();
    const Protected what = known ? protected_file(out, fp1, survey ? survey : "") : Protected::Free;
    if (what != Protected::Free) {
        close(fd);
        message_show_text(d, what == Protected::Survey ? kIsSonarFile : kIsUndoJournal);
        return -1;
    }
    if (known && S_ISREG(out.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        message_display(d, MSG_READ_ONLY);
        return -1;
    }
    return fd;
}

void file_retriever(Widget w, XtPointer client_data, XtPointer call_data)
{
    draw *d = static_cast<draw *>(client_data);
    auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
    const DialogRow *row = row_for_dialog(d, w);

    if (cbs == nullptr || cbs->reason == XmCR_CANCEL) {
        // The open file, its position and the screen stay as they were.
        XtUnmanageChild(w);
        XtDestroyWidget(w);
        if (row)
            set_sensitive(d, row->button, true);
        return;
    }

    bool opening = row && std::strcmp(row->dialog, "GetFileDialog") == 0;
    if (opening && !settle_altitude_corrections(d)) {
        // Corrections kept: the open file, its screen and label stay.
        XtUnmanageChild(w);
        XtDestroyWidget(w);
        set_sensitive(d, row->button, true);
        return;
    }
    std::string file = selection_text(cbs->value);
    std::string label = row ? std::string(row->labelPrefix) + file : file;
    if (opening) {
        // A file that cannot be opened leaves the open one, its screen and
        // its label as they were.
        if (open_sonar_file(d, file.c_str())) {
            clearWindow(w, d);
            d->bitsPerPixel = 0;
            d->top_ping = 0;
            set_status_label(d, label);
        }
    } else if (row) {
        // A save: the label says where the image went, or that it did not.
        int fp2 = open_image_file(d, file.c_str());
        bool saved = fp2 >= 0 && (is_png_name(file) ? save_png_image(w, d, fp2)
                                                    : saveFile(w, d, fp2));
        if (fp2 >= 0 && close(fp2) != 0 && saved) {
            message_display(d, MSG_IMAGE_NOT_WRITTEN);
            saved = false;
        }
        if (!saved)
            label = kNotSaved;
        set_status_label(d, label);
    } else {
        set_status_label(d, label);
    }
    if (row)
        set_sensitive(d, row->button, true);
    XtUnmanageChild(w);
    XtDestroyWidget(w);
}

void clearWindow(Widget, draw *d)
{
    Display *dpy = XtDisplay(d->shell);
    Screen *screen = XtScreen(d->shell);
    XClearWindow(dpy, XtWindow(d->graphics));
    XSetForeground(dpy, d->main_gc, BlackPixelOfScreen(screen));
    XFillRectangle(dpy, d->imagePixmap, d->main_gc, 0, 0, SCREEN_SIZE, SCREEN_SIZE);
    XSetForeground(dpy, d->main_gc, WhitePixelOfScreen(screen));

    if (image != nullptr)
        release_image(image, display_data);
    if (magnified_image != nullptr)
        release_image(magnified_image, zoom_data);
    if (subimage == nullptr)
        return;
    release_image(subimage, sub_sample_sonar);

    Widget zoomArea = find_widget(d, "ZoomArea");
    Widget zoomDialog = find_widget(d, "ZoomDialog");
    if (zoomDialog && XtIsRealized(zoomDialog) && zoomArea && XtIsRealized(zoomArea)) {
        XClearWindow(dpy, XtWindow(zoomArea));
        if (d->zoom_gc && d->zoomPixmap) {
            Dimension width = 0, height = 0;
            XtVaGetValues(zoomArea, XmNwidth, &width, XmNheight, &height, NULL);
            XSetForeground(dpy, d->zoom_gc, BlackPixelOfScreen(screen));
            XFillRectangle(dpy, d->zoomPixmap, d->zoom_gc, 0, 0, width, height);
            XSetForeground(dpy, d->zoom_gc, WhitePixelOfScreen(screen));
        }
    }
    if (zoomArea)
        XtVaSetValues(zoomArea, XmNwidth, 50, XmNheight, 50, NULL);
}
