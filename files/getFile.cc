// Image saving: the sonar file's own bytes behind the main or the zoom
// image, written as a headerless raster, and the dialog that tells the
// user its dimensions (the file carries none).
#include <cstdio>

#include <Xm/Xm.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>

#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "zoom/zoom.h"
#include "zoom/zoomdata.h"

namespace {

const char kReadFailed[] =
    "The sonar file could not be read:\nthe image file is incomplete and was not saved.";

}  // namespace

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
        magnified = magnified_image != nullptr && d->magnify > 1;
        r = save_zoom_raster(fp1, src, g, magnified ? d->magnify : 1, fp2);
    } else {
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

void closeSaveMessage(Widget, XtPointer client_data, XtPointer)
{
    *static_cast<int *>(client_data) = 1;
}

void saveMessage(draw *d, const char *info)
{
    Widget dialog = XtVaCreatePopupShell("SaveDialog", xmDialogShellWidgetClass, d->shell,
                                         XmNtitle, "Saved File Dimensions", NULL);
    XmString text = make_xmstring(info);
    Widget box = XtVaCreateWidget("SaveBox", xmMessageBoxWidgetClass, dialog, XmNmessageString,
                                  text, XmNdialogType, XmDIALOG_INFORMATION, NULL);
    XmStringFree(text);
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON));
    int done = 0;
    XtAddCallback(box, XmNokCallback, closeSaveMessage, &done);
    XtManageChild(box);
    done = 0;
    while (!done)
        XtAppProcessEvent(d->topLevelApp, XtIMAll);
    XtPopdown(dialog);
    XtDestroyWidget(dialog);
}
