// quorvin: an interactive viewer and light editor for side-scan sonar files.
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "shell/quorvin.h"
#include "shell/shell.h"

// Run from a build tree, the app-defaults file sits beside the program;
// point the toolkit at it unless the user chose a folder already. An
// installed program finds the file in the system's app-defaults folder.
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
    if (access((dir + "Quorvin").c_str(), R_OK) == 0)
        setenv("XAPPLRESDIR", dir.c_str(), 1);
}

int main(int argc, char **argv)
{
    static draw viewer;
    use_app_defaults_beside_program();
    quorvin_start(&viewer, &argc, argv);
    XtAppMainLoop(viewer.topLevelApp);
    return 0;
}
