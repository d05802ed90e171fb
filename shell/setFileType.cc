// File-type entries: record the chosen type and switch the menus to what
// that type supports. Altitude traces, their correction, feature removal
// and telemetry need the per-ping headers of TALVEN files; the bit
// shifter is only for 16-bit QMIPS samples.
#include "shell/quorvin.h"
#include "shell/shell.h"

namespace {

// The features that need TALVEN per-ping headers.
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
};
const TypeRow kTypes[] = {
    {"QmipsButton", FT_QMIPS},
    {"VornButton", FT_TALVEN},
    {"RasterButton", FT_RASTER},
    {nullptr, FT_UNDEFINED},
};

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
    for (const TypeRow &row : kTypes) {
        if (row.button == nullptr || w == find_widget(d, row.button)) {
            type = row.fileType;
            break;
        }
    }
    d->fileType = type;

    if (type == FT_TALVEN) {
        // TALVEN: header features on; the altitude On/Off entries keep
        // whatever state their traces are in.
        sensitise(d, kHeaderFeatures, true);
        manage_bit_shift_scales(d, false);
        set_sensitive(d, "BitShiftButton", false);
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
