// The bit-shift scales: right shifts that bring 16-bit samples of each
// half of the display into the 8-bit grey range, shown below the display
// on request.
#include "shell/quorvin.h"
#include "shell/shell.h"

namespace {
const char *const kBitShiftWidgets[] = {
    "PortBitShiftFrame", "PortBitShiftScale", "StbdBitShiftFrame",
    "StbdBitShiftScale",
};
}  // namespace

void manage_bit_shift_scales(draw *d, bool show)
{
    for (const char *name : kBitShiftWidgets)
        set_managed(d, name, show);
}

void displayBitShifter(Widget w, XtPointer client_data, XtPointer)
{
    draw *d = static_cast<draw *>(client_data);
    bool show = w == find_widget(d, "BitShiftShow");
    manage_bit_shift_scales(d, show);
    set_sensitive(d, "BitShiftShow", !show);
    set_sensitive(d, "BitShiftHide", show);
}
