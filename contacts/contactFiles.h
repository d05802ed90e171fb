// The contact list's two places, for the viewer and its tests. The rule
// that picks one is contacts_path's (contacts/contact.h).
#ifndef QUORVIN_CONTACTS_CONTACTFILES_H
#define QUORVIN_CONTACTS_CONTACTFILES_H

#include <string>

// SURVEY.contacts.csv beside the survey's file itself (symbolic links
// resolved), as its undo journal lies beside it.
std::string contacts_beside(const std::string &survey);
// The list's path in the undo journal's state folder, under the name the
// journal takes there with .contacts.csv for .undo; "" when there is no
// state folder.
std::string contacts_in_state_folder(const std::string &survey);

// Called by save_contacts after the new list is written and synced and
// before it is renamed over the old one. For tests only (to stop a save
// at that point); the program never sets it.
extern void (*contacts_save_hook)();

#endif
