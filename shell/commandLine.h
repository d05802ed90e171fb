// The program's own command line, what is left of it once the X Toolkit
// has taken its standard options (-display, -geometry, -xrm, ...):
//
//     quorvin [-type talven|qmips|raster|xtf|undefined] [file]
//
// Parsing is kept free of the toolkit; applying it opens the file as
// File, Retrieve would and reads its first screen.
#ifndef QUORVIN_SHELL_COMMANDLINE_H
#define QUORVIN_SHELL_COMMANDLINE_H

#include <string>

struct draw;

struct CommandLine {
    int fileType = 0;       // an FT_ code; 0 = not given
    std::string typeName;   // as typed after -type
    std::string file;       // "" = none
};

// The usage line printed with a command-line error.
extern const char kUsage[];

// Reads argv[1 .. argc-1]. Returns "" when the arguments make sense, else
// a sentence saying what is wrong (an unknown option, -type without a type
// or with an unknown one, more than one file); *out holds what could be
// read either way. "--" ends the options, so a file may start with "-".
std::string parse_command_line(int argc, char *const *argv, CommandLine *out);

// The FT_ code of a type name (talven, qmips, raster, xtf, undefined; any
// letter case), 0 for none of them.
int file_type_of(const std::string &name);

// Applies the command line to the started viewer: chooses the file type
// as its File Type entry does, opens the file as File, Retrieve does (a
// path that cannot be opened gets the same message), and, when both a
// type and a file were given, reads the first screen. A file named without
// a type that is plainly an XTF file (first byte 123, its first packet
// with the packet mark) is opened as XTF and its first screen read.
void apply_command_line(draw *d, const CommandLine &cmd);

#endif
