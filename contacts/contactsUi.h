// The contacts of the open survey in the viewer: the list kept while the
// survey is open, the crosses drawn over the pictures, marking in the zoom
// window, the contacts window and the export entry. Toolkit code around the
// X-free functions of contacts/contact.h and contacts/marking.h.
//
// The list is read when a survey is opened and dropped when another is.
// Every change goes to the file beside the survey at once (save_contacts);
// a change the file does not take is not kept. A list that could not be
// read is shown but never changed: every change is refused with a message
// naming the bad line.
#ifndef QUORVIN_CONTACTS_CONTACTSUI_H
#define QUORVIN_CONTACTS_CONTACTSUI_H

#include <string>
#include <vector>

#include <X11/Intrinsic.h>

#include "contacts/contact.h"
#include "zoom/zoomdata.h"

struct draw;

// --- the list of the open survey -----------------------------------------

// The survey at `path` has just been opened: its list is read (a message
// says so when the list cannot be read whole, which leaves it read-only).
void contacts_survey_opened(draw *d, const char *path);
// The contacts of the open survey; empty when none is open.
const std::vector<Contact> &open_contacts();
// Where they are kept; "" when no survey is open.
const std::string &open_contacts_path();
// False, after a message naming the bad line, when the list may not be
// changed.
bool contacts_may_change(draw *d);
// Replaces the list by `next`: saved first, then kept, the markers and the
// contacts window brought up to date. False, after a message saying why,
// when it could not be saved (the list stays as it was).
bool contacts_replace(draw *d, const std::vector<Contact> &next);

// --- markers --------------------------------------------------------------

// Draws the cross of every contact the main display holds, into its window
// and backing pixmap (never into the screen image's pixels).
void draw_main_markers(draw *d);
// The same for the zoom image shown, window and backing pixmap.
void draw_zoom_markers(draw *d);
// Both.
void draw_contact_markers(draw *d);
// A new zoom image of the rectangle `g` was just put up: its crosses, and
// its place in the file kept for the marking and later crosses.
void contacts_zoom_shown(draw *d, const ZoomGeometry &g);
// Where the zoom image shown lies in the file.
const ZoomGeometry &shown_zoom_geometry();

// --- marking (zoom window, Contacts, Mark Contact) -------------------------

// "activateCallback" of "MarkContactButton": the marking mode in the zoom
// window, then the name dialog.
void mark_contact(Widget w, XtPointer client_data, XtPointer call_data);

// Asks for a name and a note in the "ContactNameDialog" over `over`,
// prefilled; the name must be unique among the contacts but the one at
// `self` (-1: none). True with the answers when saved, false when
// discarded.
bool ask_contact_name(draw *d, Widget over, const std::string &title, long long self,
                      std::string *name, std::string *note);

// --- the contacts window (Image, Display, Contacts...) --------------------

void show_contacts_window(Widget w, XtPointer client_data, XtPointer call_data);
// Fills the window's list again, when it is open.
void refresh_contacts_window(draw *d);
// Shows the screen that holds contact `c` with a zoom around it.
void go_to_contact(draw *d, const Contact &c);

// --- File, Export Contacts... ----------------------------------------------

void export_contacts_entry(Widget w, XtPointer client_data, XtPointer call_data);

#endif
