// The scan-size dialog "ScanDialog": asks for the record size, the
// per-record header size and the file header size of a file that cannot
// tell them itself, and stores the answers in the global sizes.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <Xm/Xm.h>
#include <Xm/Form.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/entries.h"
#include "sonarfile/records.h"
#include "sonarfile/inputDialog.h"
#include "sonarfile/sonarfile.h"

int get_scansize(draw *d, int warning)
{
    XmUpdateDisplay(d->shell);
    int answer = ANSWER_NONE;

    Widget dialog = XtVaCreatePopupShell(
        "ScanDialog", transientShellWidgetClass, d->shell, XmNallowShellResize, True,
        XmNkeyboardFocusPolicy, XmEXPLICIT, XmNtitle, "Record Length", XmNtransientFor,
        d->shell, NULL);
    Widget form = XtVaCreateManagedWidget("ScanForm", xmFormWidgetClass, dialog,
                                          XmNallowResize, True, NULL);
    Widget rows = XtVaCreateManagedWidget(
        "ScanRowColumn1", xmRowColumnWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
        XmNisAligned, True, XmNentryAlignment, XmALIGNMENT_END, XmNpacking,
        XmPACK_COLUMN, XmNorientation, XmVERTICAL, XmNnumColumns, 2, NULL);
    Widget scanLabel = make_label("ScanMessage", rows, "Scan width (including header):");
    XtVaSetValues(scanLabel, XmNheight, 30, NULL);
    make_label("ScanHeaderMessage", rows, "Scan header size (0 for none):");
    make_label("FileHeaderMessage", rows, "File header size (0 for none):");
    Widget scanText = make_field("ScanText", rows);
    Widget headerText = make_field("ScanHeaderText", rows);

    if (warning) {
        // Offer the record size the TALVEN header states, as a starting
        // point for the user's correction.
        unsigned char bytes[TALVEN_HEADER_SIZE] = {};
        long_pos_buf header;
        off_t at = lseek(fp1, 0, SEEK_CUR);
        if (at >= 0 && pread(fp1, bytes, sizeof bytes, at) < 0)
            std::memset(bytes, 0, sizeof bytes);
        talven_from_bytes(bytes, &header);
        char text[32];
        std::snprintf(text, sizeof text, "%d", header.sdatasize);
        XmTextFieldSetString(scanText, text);
        std::snprintf(text, sizeof text, "%d", TALVEN_HEADER_SIZE);
        XmTextFieldSetString(headerText, text);
    }
    make_field("FileHeaderText", rows);

    make_answer_buttons(d, form, rows, &answer, true, 15, closeScanInput);
    wait_for_answer(d, dialog, &answer);
    close_input_dialog(dialog);
    return answer == ANSWER_CANCEL ? 0 : 1;
}

void closeScanInput(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    int *answer = nullptr;
    XtVaGetValues(w, XmNuserData, &answer, NULL);
    if (answer == nullptr)
        return;
    if (w == find_widget(d, "ScanDialog*CancelButton")) {
        *answer = ANSWER_CANCEL;
        return;
    }
    // Sizes that make no usable record are refused here, with a message
    // that says what to type; the dialog stays up for the correction and
    // the sizes keep their values until the entries are usable.
    char *scan = XmTextFieldGetString(find_widget(d, "ScanDialog*ScanText"));
    char *header = XmTextFieldGetString(find_widget(d, "ScanDialog*ScanHeaderText"));
    char *file = XmTextFieldGetString(find_widget(d, "ScanDialog*FileHeaderText"));
    ScanSizes sizes;
    std::string problem = check_scan_sizes(scan, header, file, &sizes);
    XtFree(scan);
    XtFree(header);
    XtFree(file);
    if (!problem.empty()) {
        message_show_text(d, problem.c_str());
        return;
    }
    scansize = sizes.scansize;
    headsize = sizes.headsize;
    datasize = scansize - headsize;
    fileHeaderSize = sizes.fileHeaderSize;
    *answer = ANSWER_OK;
}

