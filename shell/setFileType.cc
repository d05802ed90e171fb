// File-type entries: record the chosen type and switch the menus to what
// that type supports. Altitude traces, their correction, feature removal
// and telemetry need the per-ping headers of TALVEN and XTF files; the bit
// shifter is for the 16-bit samples of QMIPS and XTF files.
#include <string>

#include <X11/Shell.h>

#include "shell/quorvin.h"
#include "shell/shell.h"

namespace {

// The features that need per-ping headers (TALVEN, XTF).
const char *const kHeaderFeatures[] = {
    "FeatureRemoveButton", "PortAltButton", "StbdAltButton", "ZoomPortAltButton",
    "ZoomStbdAltButton", "ZoomWriteAlts", "ZoomCorrectAltButton", "TelemetryButton",
};
// The altitude Off entries, insensitive while no trace is on.
const char *const kAltOffEntries[] = {
    "PortAltOffButton", "StbdAltOffButton", "ZoomPortAltOffButton",
    "ZoomStbdAltOffButton",
};
// The altitude On entries, sensitive while no trace is on.
const char *const kAltOnEntries[] = {
    "PortAltOnButton", "StbdAltOnButton", "ZoomPortAltOnButton",
    "ZoomStbdAltOnButton",
};

struct TypeRow {
    const char *button;  // NULL: any other widget, the undefined type
    int fileType;
    const char *name;    // as the main window's title shows it
};
const TypeRow kTypes[] = {
    {"QmipsButton", FT_QMIPS, "QMIPS"},
    {"VornButton", FT_TALVEN, "TALVEN"},
    {"RasterButton", FT_RASTER, "Raster"},
    {"XtfButton", FT_XTF, "XTF"},
    {nullptr, FT_UNDEFINED, "Undefined"},
};

// Names the chosen type in the main window's title: "<title>: TALVEN",
// the title being what the resources gave the window at start-up.
void show_type_in_title(draw *d, const char *typeName)
{
    static std::string base;
    if (base.empty()) {
        char *title = nullptr;
        XtVaGetValues(d->shell, XtNtitle, &title, NULL);
        base = title ? title : "Quorvin";
    }
    std::string title = base + ": " + typeName;
    XtVaSetValues(d->shell, XtNtitle, title.c_str(), NULL);
}

template <size_t N>
void sensitise(draw *d, const char *const (&names)[N], bool on)
{
    for (const char *name : names)
        set_sensitive(d, name, on);
}

}  // namespace

void set_file_type(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    int type = FT_UNDEFINED;
    const char *typeName = "";
    for (const TypeRow &row : kTypes) {
        if (row.button == nullptr || w == find_widget(d, row.button)) {
            type = row.fileType;
            typeName = row.name;
            break;
        }
    }
    d->fileType = type;
    show_type_in_title(d, typeName);

    if (type == FT_TALVEN || type == FT_XTF) {
        // TALVEN and XTF: header features on (feature removal tells an XTF
        // user it is not available); the altitude On/Off entries keep
        // whatever state their traces are in.
        sensitise(d, kHeaderFeatures, true);
        if (type == FT_XTF) {
            set_sensitive(d, "BitShiftButton", true);
        } else {
            manage_bit_shift_scales(d, false);
            set_sensitive(d, "BitShiftButton", false);
        }
        return;
    }
    // Other types have no per-ping headers: header features off and the
    // altitude entries back to the trace-off state, without redrawing.
    sensitise(d, kHeaderFeatures, false);
    sensitise(d, kAltOffEntries, false);
    sensitise(d, kAltOnEntries, true);
    if (type == FT_QMIPS) {
        set_sensitive(d, "BitShiftButton", true);
    } else {
        manage_bit_shift_scales(d, false);
        set_sensitive(d, "BitShiftButton", false);
    }
}
