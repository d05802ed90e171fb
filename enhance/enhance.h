// Contrast tools for the main and zoom images.
#ifndef QUORVIN_ENHANCE_ENHANCE_H
#define QUORVIN_ENHANCE_ENHANCE_H

#include <X11/Intrinsic.h>

void equalize_image(Widget w, XtPointer client_data, XtPointer call_data);
void stretch_image(Widget w, XtPointer client_data, XtPointer call_data);
void flip_color_map(Widget w, XtPointer client_data, XtPointer call_data);

#endif
