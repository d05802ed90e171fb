// Numbered messages in a message box, waited for in a nested event loop.
#include <Xm/Xm.h>
#include <Xm/MessageB.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/question.h"

namespace {

struct MessageRow {
    int code;
    const char *text;
    unsigned char type;
};

// Every message the user can be shown. Code 11 has no text and no
// buttons: it flashes while pending events are handled.
const MessageRow kMessages[] = {
    {MSG_NO_FILE, "A file has not been selected.\nPlease select a file.", XmDIALOG_ERROR},
    {MSG_END_OF_FILE, "End of file reached.", XmDIALOG_INFORMATION},
    {MSG_NO_SONAR_SHOWN, "Please display sonar in window.", XmDIALOG_INFORMATION},
    {MSG_NO_TELEMETRY_WINDOW, "Please select telemetry window on Display button.", XmDIALOG_INFORMATION},
    {MSG_NO_ZOOM_WINDOW, "Please select zoom window on Image button.", XmDIALOG_INFORMATION},
    {MSG_NO_ZOOM_AREA, "Please select zoom area on main window.", XmDIALOG_INFORMATION},
    {MSG_NO_DATA_THERE, "No data in that area.", XmDIALOG_ERROR},
    {MSG_NO_TRACE_WINDOW, "Please pop up the trace window.", XmDIALOG_INFORMATION},
    {MSG_NO_FILE_TYPE, "Need to select the sonar file type (File button).", XmDIALOG_INFORMATION},
    {MSG_FLASH, nullptr, 0},
    {MSG_READ_ONLY, "File opened for reading only.", XmDIALOG_ERROR},
    {MSG_NO_SCAN_WIDTH, "Please re-display sonar data\nand enter a scan width (in pixels).",
     XmDIALOG_INFORMATION},
    {MSG_IMAGE_NOT_WRITTEN, "Error writing image file.", XmDIALOG_ERROR},
    {MSG_NO_FONT, "Could not find requested font, using default.", XmDIALOG_ERROR},
    {MSG_END_OF_PROCESSING, "End of processing.", XmDIALOG_INFORMATION},
    {MSG_NO_STARBOARD_IN_ZOOM, "Starboard image not present in zoom.", XmDIALOG_ERROR},
    {MSG_NO_PORT_IN_ZOOM, "Port image not present in zoom.", XmDIALOG_ERROR},
    {MSG_NOT_TALVEN, "File type is not TALVEN, please reselect.", XmDIALOG_ERROR},
    {MSG_NOT_QMIPS, "File type is not QMIPS, please reselect.", XmDIALOG_ERROR},
    {MSG_NOT_RASTER, "File type is not RASTER, please reselect.", XmDIALOG_ERROR},
};

}  // namespace

bool message_text(int code, const char **text, unsigned char *dialogType)
{
    *text = nullptr;
    *dialogType = 0;
    for (const MessageRow &m : kMessages) {
        if (m.code == code) {
            *text = m.text;
            *dialogType = m.type;
            return true;
        }
    }
    return false;
}

// Shows `text` (NULL: no text and no resources) in a message box of
// `dialogType` and waits as message_display describes; `flash` is
// MSG_FLASH's button-less form that only lets pending events through.
static void show_message_box(draw *d, const char *text, unsigned char dialogType,
                             bool flash)
{
    Question q;
    q.text = text;
    q.dialogType = dialogType;
    q.keyboardToOk = true;
    q.flash = flash;
    ask_question(d, q);
}

void message_display(draw *d, int code)
{
    const char *text;
    unsigned char type;
    message_text(code, &text, &type);
    show_message_box(d, text, type, code == MSG_FLASH);
}

void message_show_text(draw *d, const char *text)
{
    show_message_box(d, text, XmDIALOG_ERROR, false);
}

void message_show_info(draw *d, const char *text)
{
    show_message_box(d, text, XmDIALOG_INFORMATION, false);
}
