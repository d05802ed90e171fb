// Parsing the program's own command line.
#include "shell/commandLine.h"

#include <cctype>

#include "sonarfile/codes.h"
#include "sonarfile/xtf.h"

// Sorts the arguments in one pass from left to right into options, a type name and a file, turning
// the type name into its FT_ code through a lower-cased comparison. A complaint does not stop the
// pass, so later arguments still reach the result.
const char kUsage[] =
    "usage: quorvin [X Toolkit options] [-type talven|qmips|raster|xtf|undefined] [file]";

int file_type_of(const std::string &name)
{
    std::string n;
    // Without the cast, a negative char would be undefined behaviour in tolower.
    for (char c : name)
        n += (char)std::tolower((unsigned char)c);
    if (n == "talven")
        return FT_TALVEN;
    if (n == "qmips")
        return FT_QMIPS;
    if (n == "raster")
        return FT_RASTER;
    if (n == "xtf")
        return FT_XTF;
    if (n == "undefined")
        return FT_UNDEFINED;
    return 0;
}

std::string parse_command_line(int argc, char *const *argv, CommandLine *out)
{
    *out = CommandLine();
    bool options = true;
    std::string problem;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "-type") {
            if (i + 1 >= argc) {
                problem = "-type needs a file type: talven, qmips, raster, xtf or undefined.";
                continue;
            }
            // Taking the name here advances i past it, so "-type xtf a.dat" leaves only a.dat for
            // the file branch, and a name starting with "-" is not read as an option.
            out->typeName = argv[++i];
            out->fileType = file_type_of(out->typeName);
            if (out->fileType == 0 && problem.empty())
                problem = "Unknown file type \"" + out->typeName +
                          "\": use talven, qmips, raster, xtf or undefined.";
        } else if (options && a.size() > 1 && a[0] == '-') {
            if (problem.empty())
                problem = "Unknown option \"" + a + "\".";
        } else if (out->file.empty()) {
            // A lone "-" also lands here, as does "-type" after "--".
            out->file = a;
        } else if (problem.empty()) {
            problem = "Only one sonar file can be opened; \"" + a + "\" is one too many.";
        }
    }
    return problem;
}
