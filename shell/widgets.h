// Table-driven construction of menus and callback wiring, shared by the
// main window and the zoom dialog.
#ifndef QUORVIN_SHELL_WIDGETS_H
#define QUORVIN_SHELL_WIDGETS_H

#include <map>
#include <string>
#include <Xm/Xm.h>

struct draw;

enum class MenuKind { Push, Cascade };

// One row of a menu table. A cascade with a `submenu` gets a new pull-down
// of that name whose parent is the widget named `submenuParent` (which may
// be the cascade itself). `mnemonic` 0 means none.
struct MenuEntry {
    const char *name;
    MenuKind kind;
    const char *parent;
    char mnemonic;
    const char *submenu;
    const char *submenuParent;
};

// Widgets made so far, by name; menu rows look their parents up here.
using WidgetMap = std::map<std::string, Widget>;

// Creates every row of `rows` in order, managed, and records each widget
// (and each pull-down) in `made`. Parents must already be in `made`.
void build_menu_table(WidgetMap &made, const MenuEntry *rows, size_t count);

// One row of the callback wiring: `proc` is added to `reason` of the
// widget named `widget`; client data is the viewer record unless
// `noClientData` is set.
struct CallbackEntry {
    const char *widget;
    const char *reason;
    XtCallbackProc proc;
    bool noClientData;
};

// Registers every row in order; a missing widget is a programming error
// and aborts start-up with a message naming it.
void wire_callbacks(draw *d, const CallbackEntry *rows, size_t count);

// Alt and a push button's mnemonic letter press that button anywhere in
// the dialog `shell` (the toolkit does so in menus only): every widget
// under the shell that can have the keyboard listens for it. Call once
// the dialog's widgets are made.
void button_mnemonics(Widget shell);

// Makes an XmString from text where "\n" breaks the line. Free with
// XmStringFree.
XmString make_xmstring(const char *text);

#endif
