// Applying the command line to the started viewer: the same entries a user
// would choose, in the same order.
#include "shell/commandLine.h"

#include <cstdio>

#include "display/display.h"
#include "files/files.h"
#include "shell/quorvin.h"
#include "shell/shell.h"
#include "shell/widgets.h"

namespace {

const char *type_button(int fileType)
{
    switch (fileType) {
    case FT_TALVEN: return "VornButton";
    case FT_QMIPS: return "QmipsButton";
    case FT_RASTER: return "RasterButton";
    case FT_XTF: return "XtfButton";
    case FT_UNDEFINED: return "UndefinedButton";
    default: return nullptr;
    }
}

}  // namespace

void apply_command_line(draw *d, const CommandLine &cmd)
{
    if (const char *button = type_button(cmd.fileType))
        set_file_type(find_widget(d, button), d, nullptr);
    if (cmd.file.empty())
        return;
    if (!open_sonar_file(d, cmd.file.c_str()))
        return;  // the message has said why
    clearWindow(d->graphics, d);
    d->bitsPerPixel = 0;
    d->top_ping = 0;
    XmString label = make_xmstring(("File is: " + cmd.file).c_str());
    XtVaSetValues(find_widget(d, "FileName"), XmNlabelString, label, NULL);
    XmStringFree(label);
    // Without a type the file waits, open, for the user's choice of type,
    // unless its own header says it is XTF, which no other type can be
    // taken for.
    int fileType = cmd.fileType;
    if (fileType == 0) {
        XtfBytes bytes = xtf_bytes_of_file(fp1);
        if (xtf_looks_like(&bytes)) {
            fileType = FT_XTF;
            set_file_type(find_widget(d, type_button(FT_XTF)), d, nullptr);
        }
    }
    if (fileType != 0)
        show_image(find_widget(d, "readSonarButton"), d, nullptr);
}
