// The app-defaults file compiled into the program: the X Toolkit uses
// these resource lines when it finds no app-defaults file of class
// Quorvin, so that an installed viewer started anywhere still has its
// labels, titles and the 512 x 512 display. Generated at build time from
// resources/Quorvin (cmake/fallback_resources.cmake), the one source.
#ifndef QUORVIN_SHELL_FALLBACK_H
#define QUORVIN_SHELL_FALLBACK_H

// Resource lines ending with a null pointer, as XtAppInitialize takes them.
extern const char *quorvin_fallback_resources[];

#endif
