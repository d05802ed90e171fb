// Menus a keyboard user can walk: every entry of every menu pane has a
// mnemonic that is a letter of its label and is not shared with another
// entry of the same pane; every window says what it is in its title, and
// the main window's title names the chosen file type.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include <Xm/CascadeB.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <X11/Shell.h>

#include "harness/gui_harness.h"
#include "shell/shell.h"

using namespace harness;

namespace {

// Checks the entries of the pull-down `pane` and of the panes below it.
void check_pane(Widget pane, int *entries)
{
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &count, NULL);
    std::map<int, std::string> taken;
    for (Cardinal i = 0; i < count; i++) {
        Widget w = kids[i];
        if (!XmIsPushButton(w) && !XmIsCascadeButton(w))
            continue;
        SCOPED_TRACE(XtName(w));
        ++*entries;
        KeySym mnemonic = 0;
        XtVaGetValues(w, XmNmnemonic, &mnemonic, NULL);
        std::string label = text_of(w);
        ASSERT_NE(mnemonic, 0u) << "no mnemonic for \"" << label << "\"";
        EXPECT_NE(label.find((char)mnemonic), std::string::npos)
            << "'" << (char)mnemonic << "' is not in \"" << label << "\"";
        int key = std::tolower((int)mnemonic);
        EXPECT_EQ(taken.count(key), 0u)
            << "'" << (char)mnemonic << "' also chooses " << taken[key];
        taken[key] = XtName(w);
        Widget sub = nullptr;
        if (XmIsCascadeButton(w)) {
            XtVaGetValues(w, XmNsubMenuId, &sub, NULL);
            if (sub != nullptr)
                check_pane(sub, entries);
        }
    }
}

TEST(Menus, EveryEntryHasItsOwnMnemonicFromItsLabel)
{
    viewer();
    for (const char *bar : {"menuBar", "ZoomMenuBar"}) {
        SCOPED_TRACE(bar);
        Widget w = require(bar);
        ASSERT_NE(w, nullptr);
        int entries = 0;
        check_pane(w, &entries);
        EXPECT_GT(entries, 10);
    }
}

std::string title_of(Widget shell)
{
    char *title = nullptr;
    XtVaGetValues(shell, XtNtitle, &title, NULL);
    return title ? title : "";
}

TEST(Menus, TheMainWindowsTitleNamesTheChosenFileType)
{
    draw &d = viewer();
    EXPECT_EQ(title_of(d.shell), "Quorvin sonar viewer");
    const struct {
        const char *button, *title;
    } cases[] = {
        {"VornButton", "Quorvin sonar viewer: TALVEN"},
        {"QmipsButton", "Quorvin sonar viewer: QMIPS"},
        {"RasterButton", "Quorvin sonar viewer: Raster"},
        {"UndefinedButton", "Quorvin sonar viewer: Undefined"},
    };
    for (const auto &c : cases) {
        press(c.button);
        EXPECT_EQ(title_of(d.shell), c.title);
    }
}

TEST(Menus, DialogsHaveTitlesThatSayWhatTheyAre)
{
    draw &d = viewer();
    // Dialogs made for a moment: their shells' titles as the resources
    // give them, without showing them.
    for (const char *name : {"GetFileDialog_popup", "SwathDialog", "ClonDialog", "pingInput",
                             "MessageDialog", "StatusDialog", "TelemDialog"}) {
        SCOPED_TRACE(name);
        Widget shell = XtVaCreatePopupShell(name, transientShellWidgetClass, d.shell, NULL);
        std::string title = title_of(shell);
        EXPECT_EQ(title.rfind("Quorvin", 0), 0u) << title;
        EXPECT_EQ(title.find(name), std::string::npos) << title;
        XtDestroyWidget(shell);
    }
    EXPECT_EQ(title_of(require("ZoomDialog")), "Quorvin zoom");
}

}  // namespace

namespace {

TEST(Help, AboutShowsTheVersionTheMenusAndTheManual)
{
    viewer();
    press("AboutButton");
    pump();
    Widget box = require("HelpBox");
    ASSERT_NE(box, nullptr);
    std::string text = text_of(box, XmNmessageString);
    for (const char *words : {"Quorvin 0.1", "File:", "Image:", "Options:", "man quorvin"})
        EXPECT_NE(text.find(words), std::string::npos) << words << " in\n" << text;
    EXPECT_TRUE(XtIsManaged(box));
    press(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    pump();
    EXPECT_FALSE(XtIsManaged(box)) << "OK takes it down";
    press("AboutButton");
    pump();
    EXPECT_TRUE(XtIsManaged(box)) << "shown again";
}

}  // namespace
