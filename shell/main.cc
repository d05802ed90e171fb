// quorvin: an interactive viewer and light editor for side-scan sonar files.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "shell/commandLine.h"
#include "shell/quorvin.h"
#include "shell/shell.h"

// Run from a build tree, the app-defaults file sits beside the program;
// installed, it is under the program's install prefix. Point the toolkit
// at it unless the user chose a folder already. Without either, the
// toolkit looks in the system's folders and then uses the copy compiled in.
static void use_app_defaults_beside_program()
{
    if (std::getenv("XAPPLRESDIR") != nullptr)
        return;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    std::string dir(exe, (size_t)n);
    dir.erase(dir.find_last_of('/') + 1);
    // Beside the program in a build tree; where `cmake --install` put it,
    // relative to the installed program.
    std::string installed = QUORVIN_APPDEFAULTS_FROM_BIN;
    if (installed.empty() || installed[0] != '/')
        installed = dir + installed;
    for (std::string folder : {dir, installed + "/"}) {
        if (access((folder + "Quorvin").c_str(), R_OK) == 0) {
            setenv("XAPPLRESDIR", folder.c_str(), 1);
            return;
        }
    }
}

int main(int argc, char **argv)
{
    static draw viewer;
    use_app_defaults_beside_program();
    // The toolkit takes its own options out of argv; what is left is ours.
    quorvin_start(&viewer, &argc, argv);
    CommandLine cmd;
    std::string problem = parse_command_line(argc, argv, &cmd);
    if (!problem.empty()) {
        // Said on the terminal and in the window; what could be read of
        // the command line is still used.
        std::fprintf(stderr, "quorvin: %s\n%s\n", problem.c_str(), kUsage);
        message_show_text(&viewer, (problem + "\n" + kUsage).c_str());
    }
    apply_command_line(&viewer, cmd);
    XtAppMainLoop(viewer.topLevelApp);
    return 0;
}
