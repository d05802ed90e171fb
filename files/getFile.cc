// Image saving: the sonar file's own bytes behind the main or the zoom
// image, written as a headerless raster, and the dialog that tells the
// user its dimensions (the file carries none).
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>

#include "contacts/picture.h"
#include "files/files.h"
#include "io/exactIo.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "zoom/zoom.h"
#include "zoom/zoomdata.h"

namespace {

const char kReadFailed[] =
    "The sonar file could not be read:\nthe image file is incomplete and was not saved.";

}  // namespace

// Which dialog `w` is decides which picture is saved. A successful save returns only once the
// dimensions dialog is dismissed, so fp2 is still open until then; file_retriever closes it
// afterwards, and a failing close still turns the save into a failed one.
bool saveFile(Widget w, draw *d, int fp2)
{
    bool zoom = w != nullptr && w == find_widget(d, "ZoomSaveFileDialog");
    bool main = w != nullptr && w == find_widget(d, "MainSaveFileDialog");
    if (!zoom && !main)
        return false;
    if (fp1 == -1 || data_reducer <= 0 || scansize <= 0) {
        message_display(d, fp1 == -1 ? MSG_NO_FILE : MSG_NO_SONAR_SHOWN);
        return false;
    }
    const SurveyLayout src = open_survey(d);
    SavedRaster r;
    bool magnified = false;
    if (zoom) {
        // The zoom data is that of the zoom image shown: without one,
        // the stored rectangle may not belong to this screen at all.
        ZoomGeometry g = zoom_geometry(d->base_x, d->base_y, d->zoom_x, d->zoom_y, d->top_ping,
                                       datasize, data_reducer);
        if (subimage == nullptr || g.width <= 0 || g.height <= 0) {
            message_display(d, MSG_NO_ZOOM_AREA);
            return false;
        }
        // A magnify setting without a magnified picture does not count: the raster is then saved
        // at factor 1.
        magnified = magnified_image != nullptr && d->magnify > 1;
        r = save_zoom_raster(fp1, src, g, magnified ? d->magnify : 1, fp2);
    } else {
        // One screen row stands for data_reducer pings, so at a reducer of 4 the count passed is 4
        // x SCREEN_SIZE, starting at top_ping.
        r = save_main_raster(fp1, src, d->top_ping, SCREEN_SIZE * data_reducer, fp2);
    }
    if (r.readFailed) {
        message_show_text(d, kReadFailed);
        return false;
    }
    if (r.writeFailed) {
        message_display(d, MSG_IMAGE_NOT_WRITTEN);
        return false;
    }
    // The longer text has 65 fixed characters, which leaves 34 for the two numbers; snprintf cuts
    // anything longer instead of overrunning.
    char info[100];
    if (zoom && magnified) {
        std::snprintf(info, sizeof info,
                      "Width of saved image = %lld pixels.\nHeight of saved image = %lld pixels.",
                      r.width, r.height);
    } else {
        if (zoom) {
            std::fprintf(stderr, "Width of saved image = %lld\n", r.width);
            std::fprintf(stderr, "Height of saved image = %lld\n", r.height);
        }
        std::snprintf(info, sizeof info,
                      "Width of saved image = %lld pixels.\nHeight of saved image = %lld pixels.\n",
                      r.width, r.height);
    }
    saveMessage(d, info);
    return true;
}

bool is_png_name(const std::string &name)
{
    // For a shorter name size() - 4 would wrap to a huge position and substr would throw.
    if (name.size() < 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    // tolower is undefined for negative values, which a plain char outside ASCII can have.
    // "MAP.PNG" ends up compared as ".png".
    for (char &c : end)
        c = (char)std::tolower((unsigned char)c);
    return end == ".png";
}

// Works from the picture in memory, not from the sonar file: cells become greys through a table,
// and the PNG is encoded whole before the first write, so a failed encoding leaves fp2 untouched.
bool save_png_image(Widget w, draw *d, int fp2)
{
    bool zoom = w != nullptr && w == find_widget(d, "ZoomSaveFileDialog");
    bool main = w != nullptr && w == find_widget(d, "MainSaveFileDialog");
    if (!zoom && !main)
        return false;
    XImage *picture = main ? image
                           : (magnified_image != nullptr && d->magnify > 1 ? magnified_image
                                                                          : subimage);
    if (picture == nullptr || picture->width <= 0 || picture->height <= 0) {
        message_display(d, main ? MSG_NO_SONAR_SHOWN : MSG_NO_ZOOM_AREA);
        return false;
    }
    // The grey each cell shows now: the ramp, flipped or not, and black.
    unsigned char levels[256];
    for (int c = 0; c < 256; c++)
        levels[c] = grey_of_colour(d->gray[c].red, d->gray[c].green, d->gray[c].blue);
    const size_t width = (size_t)picture->width;
    std::vector<unsigned char> grey(width * (size_t)picture->height);
    // Picture rows may be padded, while `grey` is packed. With a width of 50 and 52 bytes per
    // line, row 2 is read from byte 104 and stored at 100.
    for (int y = 0; y < picture->height; y++)
        cells_to_greys(reinterpret_cast<unsigned char *>(picture->data) +
                           (size_t)y * (size_t)picture->bytes_per_line,
                       width, levels, grey.data() + (size_t)y * width);
    std::vector<unsigned char> png;
    std::string why;
    if (!encode_grey_png(grey.data(), picture->width, picture->height, &png, &why)) {
        message_show_text(d, ("The picture could not be saved:\n" + why + ".").c_str());
        return false;
    }
    // A pipe or device (not a file) has nothing to sync.
    struct stat st {};
    const bool regular = fstat(fp2, &st) == 0 && S_ISREG(st.st_mode);
    // fsync brings out write errors the system had put off. On a pipe it would fail with EINVAL
    // and spoil a complete save.
    if (!write_all(fp2, png.data(), png.size()) || (regular && fsync(fp2) != 0)) {
        message_display(d, MSG_IMAGE_NOT_WRITTEN);
        return false;
    }
    return true;
}

void closeSaveMessage(Widget, XtPointer client_data, XtPointer)
{
    *static_cast<int *>(client_data) = 1;
}

// Waits in an event loop of its own, so other callbacks can run and change shared state before it
// returns.
void saveMessage(draw *d, const char *info)
{
    Widget dialog = XtVaCreatePopupShell("SaveDialog", xmDialogShellWidgetClass, d->shell,
                                         XmNtitle, "Saved File Dimensions", NULL);
    XmString text = make_xmstring(info);
    Widget box = XtVaCreateWidget("SaveBox", xmMessageBoxWidgetClass, dialog, XmNmessageString,
                                  text, XmNdialogType, XmDIALOG_INFORMATION, NULL);
    // The message box keeps its own copy of the string.
    XmStringFree(text);
    // Only OK sets `done`, so the other two buttons are taken away.
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    int done = 0;
    XtAddCallback(box, XmNokCallback, closeSaveMessage, &done);
    XtManageChild(box);
    done = 0;
    // XtAppProcessEvent blocks until there is something to handle, so the loop does not spin;
    // timers and other input are served too.
    while (!done)
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    // Inside a callback Xt puts off the destruction, so the popdown is what takes the dialog off
    // the screen at once.
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
}
