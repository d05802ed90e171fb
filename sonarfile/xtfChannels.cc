// Options, XTF Channels...: the side-scan pairs of an XTF file, and the
// screen shown again with the pair the user picks.
//
// A dual-frequency sonar records two pairs of side-scan channels (a low-
// and a high-frequency port and starboard); the viewer shows one pair at a
// time, the file's first unless the user picks another here. The list
// names each pair by its channels and frequency. Picking one probes the
// file again for that pair (its pings are the packets that hold both its
// channels), chooses each side's bit shift from its samples, and reads the
// screen that starts at the ping shown now (from the file's start when the
// pair has no such ping).
#include <string>
#include <vector>

#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>

#include "altitude/altitude.h"
#include "display/display.h"
#include "shell/question.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"
#include "sonarfile/sonarfile.h"
#include "sonarfile/xtf.h"
#include "sonarfile/xtfSurvey.h"

namespace {

const char kNotXtf[] =
    "XTF Channels lists the side-scan channel pairs of an XTF file:\n"
    "choose File Type XTF and open an XTF file first.";

// Answers of the dialog.
enum { CHANNELS_WAITING = 0, CHANNELS_OK, CHANNELS_CANCEL };

void set_answer(Widget, XtPointer client_data, XtPointer)
{
    *static_cast<int *>(client_data) = CHANNELS_OK;
}

void set_cancel(Widget, XtPointer client_data, XtPointer)
{
    *static_cast<int *>(client_data) = CHANNELS_CANCEL;
}

// Lets the user pick one of `labels`, the entry `current` selected first.
// The index picked, or -1 when the dialog was cancelled.
int pick_pair(draw *d, const std::vector<std::string> &labels, int current)
{
    std::vector<XmString> items;
    for (const std::string &l : labels)
        items.push_back(make_xmstring(l.c_str()));
    XmString listLabel = make_xmstring("Side-scan channel pairs:");
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNlistItems, items.data()); n++;
    XtSetArg(args[n], XmNlistItemCount, (int)items.size()); n++;
    XtSetArg(args[n], XmNlistVisibleItemCount, (int)(items.size() < 8 ? items.size() : 8)); n++;
    XtSetArg(args[n], XmNlistLabelString, listLabel); n++;
    XtSetArg(args[n], XmNmustMatch, False); n++;
    XtSetArg(args[n], XmNautoUnmanage, False); n++;
    Widget box =
        XmCreateSelectionDialog(d->shell, const_cast<char *>("XtfChannelsDialog"), args, n);
    for (XmString s : items)
        XmStringFree(s);
    XmStringFree(listLabel);
    Widget shell = XtParent(box);
    XtVaSetValues(shell, XmNtitle, "Quorvin XTF channels", NULL);
    // The list is the choice: no text to type, no Apply, no Help.
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_SELECTION_LABEL));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_APPLY_BUTTON));
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_HELP_BUTTON));
    Widget list = XmSelectionBoxGetChild(box, XmDIALOG_LIST);
    XtVaSetValues(list, XmNselectionPolicy, XmBROWSE_SELECT, NULL);
    if (current >= 0 && current < (int)labels.size())
        XmListSelectPos(list, current + 1, False);
    // The keyboard starts in the list: arrows move the choice, Return
    // takes it.
    XtVaSetValues(box, XmNinitialFocus, list, NULL);
    focus_when_shown(XtParent(box), list);

    int answer = CHANNELS_WAITING;
    XtAddCallback(box, XmNokCallback, set_answer, &answer);
    XtAddCallback(box, XmNcancelCallback, set_cancel, &answer);
    // A double click on an entry picks it.
    XtAddCallback(list, XmNdefaultActionCallback, set_answer, &answer);
    XtRealizeWidget(shell);
    refresh_colormap(d);
    use_private_colormap(d, shell);
    XtManageChild(box);
    while (answer == CHANNELS_WAITING && XtIsManaged(box))
        XtAppProcessEvent(d->topLevelApp, XtIMAll);

    int picked = -1;
    int *positions = nullptr, count = 0;
    if (answer == CHANNELS_OK && XmListGetSelectedPos(list, &positions, &count) && count > 0)
        picked = positions[0] - 1;
    XtFree(reinterpret_cast<char *>(positions));
    XtDestroyWidget(shell);
    return picked;
}

}  // namespace

void choose_xtf_channels(Widget, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    if (fp1 == -1) {
        message_display(d, MSG_NO_FILE);
        return;
    }
    if (d->fileType != FT_XTF) {
        message_show_text(d, kNotXtf);
        return;
    }
    // The pairs are in the file header, read afresh: the file may not have
    // been probed yet.
    XtfBytes bytes = xtf_bytes_of_file(fp1);
    XtfFileHeader header;
    XtfProblem problem;
    if (xtf_read_header(&bytes, &header, &problem) != XTF_OK) {
        message_show_text(d, xtf_message(problem).c_str());
        return;
    }
    std::vector<XtfPair> pairs = xtf_side_scan_pairs(header);
    if (pairs.empty()) {
        problem = XtfProblem{};
        problem.status = XTF_NO_PAIR;
        message_show_text(d, xtf_message(problem).c_str());
        return;
    }
    std::vector<std::string> labels;
    int current = 0;
    for (size_t k = 0; k < pairs.size(); k++) {
        labels.push_back(xtf_pair_label(header, pairs[k]));
        if (pairs[k].port == xtf_pair.port && pairs[k].stbd == xtf_pair.stbd)
            current = (int)k;
    }
    int picked = pick_pair(d, labels, current);
    if (picked < 0)
        return;

    // The new pair's pings replace the screen's: corrections of this one
    // are settled first.
    if (!settle_altitude_corrections(d))
        return;
    const bool shown = image != nullptr && d->bitsPerPixel != 0;
    const long long keep = shown ? d->top_ping : 0;
    const XtfPair before = xtf_pair;
    xtf_pair = pairs[(size_t)picked];
    d->bitsPerPixel = getHeaderInfo(d);
    if (d->bitsPerPixel == 0) {
        // The pair cannot be shown (the probe said why): the one shown
        // before stays chosen, to be probed again by the next Read.
        xtf_pair = before;
        return;
    }
    xtf_choose_shifts = true;
    const XtfPingIndex *index = xtf_index_of(survey_layout);
    // The walk to the ping shown, through a new pair's packets, is long on
    // a large file: it shows the bar Go to Ping shows.
    xtf_next_screen_ping = index != nullptr && keep > 0 && xtf_reach_ping(d, index, keep) ? keep : 0;
    show_image(nullptr, d, nullptr);
}
