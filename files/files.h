// Choosing the sonar file to open, or the file an image is saved into.
#ifndef QUORVIN_FILES_FILES_H
#define QUORVIN_FILES_FILES_H

#include <string>

#include <X11/Intrinsic.h>

struct draw;

// Retrieve and Save Image entries: shows the matching file selection dialog.
void file_select(Widget w, XtPointer client_data, XtPointer call_data);
// OK and Cancel of those dialogs: opens the chosen file.
void file_retriever(Widget w, XtPointer client_data, XtPointer call_data);
// Wipes everything drawn from the previous file: the main display and its
// pixmap, the screen image and the zoom images.
void clearWindow(Widget w, draw *d);

// Opens `path` as the sonar file (fp1), closing the one open before: read
// and write, or read only with message 12. Returns false when it cannot be
// opened at all: a message gives the system's reason and the file open
// before stays open, untouched.
bool open_sonar_file(draw *d, const char *path);
// The message for a sonar file that cannot be opened: the path and the
// reason for errno `err`.
std::string open_failure_text(const char *path, int err);

// Writes the sonar file's bytes behind the main image ("MainSaveFileDialog"
// as `w`) or the zoom image ("ZoomSaveFileDialog") to fp2 as a headerless
// raster and shows its dimensions. The sonar file's position is left
// alone. Returns false, after a message saying why, when nothing usable
// was written (no file or image, a failed read or a short write).
bool saveFile(Widget w, draw *d, int fp2);
// Save Image into a name ending in .png (`w` as for saveFile): the main or
// zoom picture as shown (the zoom at its magnification) as an 8-bit grey
// PNG on fp2, every colour cell the grey it shows through the colour
// table, synced. Returns false, after a message saying why, when there is
// no picture or the write failed.
bool save_png_image(Widget w, draw *d, int fp2);
// True for a file name Save Image writes as PNG: one ending in ".png",
// in any case.
bool is_png_name(const std::string &name);

// Shows `info` in the "Saved File Dimensions" dialog until OK is pressed.
void saveMessage(draw *d, const char *info);
// That dialog's OK callback: sets the int at client_data to 1.
void closeSaveMessage(Widget w, XtPointer client_data, XtPointer call_data);

// Opens `path` as the output file of an image save, created with 0666
// before the umask and emptied; -1 after a message when it cannot be
// created or is the open sonar file itself (same device and inode), which
// emptying would destroy.
int open_image_file(draw *d, const char *path);

#endif
