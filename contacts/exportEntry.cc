// File, Export Contacts...: a file selection dialog, then the contacts of
// the open survey written in the format the chosen name's extension names
// (contacts/contact.h), with their pictures in the grey the viewer shows
// now.
#include "contacts/contactsUi.h"

#include <string>

#include <Xm/Xm.h>
#include <Xm/FileSB.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"

namespace {

const char kNoContacts[] = "The open survey has no contacts to export.";

std::string chosen_path(XmString value)
{
    std::string out;
    char *text = nullptr;
    if (value != nullptr &&
        XmStringGetLtoR(value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text) && text) {
        out = text;
        XtFree(text);
    }
    return out;
}

// The folder the export puts the pictures in: the name without its
// extension, and "_pictures".
std::string pictures_folder_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + "_pictures";
}

void export_chosen(Widget w, XtPointer client_data, XtPointer call_data)
{
    draw *d = static_cast<draw *>(client_data);
    auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
    std::string path = cbs != nullptr && cbs->reason == XmCR_OK ? chosen_path(cbs->value) : "";
    XtUnmanageChild(w);
    XtDestroyWidget(w);
    set_sensitive(d, "ExportContactsButton", true);
    if (path.empty())
        return;
    // The survey may have gone meanwhile.
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    std::string error;
    XmUpdateDisplay(d->shell);
    if (!export_contacts(path, open_contacts(), fp1, open_survey(d), grey_settings(d), &error)) {
        std::string text = "The contacts were not exported:\n" + error;
        message_show_text(d, text.c_str());
        return;
    }
    std::string text = "The contacts were exported to\n" + path + "\nand their pictures to\n" +
                       pictures_folder_of(path) + "/";
    message_show_info(d, text.c_str());
}

}  // namespace

void export_contacts_entry(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    // The pictures need the file's sizes, which the first Read finds.
    if (image == nullptr || d->bitsPerPixel == 0) {
        message_display(d, MSG_NO_SONAR_SHOWN);
        return;
    }
    if (open_contacts().empty()) {
        message_show_text(d, kNoContacts);
        return;
    }
    XtSetSensitive(w, False);
    XmString mask = make_xmstring("*");
    Arg args[3];
    int n = 0;
    XtSetArg(args[n], XmNallowShellResize, True); n++;
    XtSetArg(args[n], XmNkeyboardFocusPolicy, XmPOINTER); n++;
    XtSetArg(args[n], XmNdirMask, mask); n++;
    Widget dialog = XmCreateFileSelectionDialog(d->shell, const_cast<char *>("ExportContactsDialog"),
                                                args, n);
    XmStringFree(mask);
    XtAddCallback(dialog, XmNokCallback, export_chosen, (XtPointer)d);
    XtAddCallback(dialog, XmNcancelCallback, export_chosen, (XtPointer)d);
    XtManageChild(dialog);
}
