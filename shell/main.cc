// quorvin: an interactive viewer and light editor for side-scan sonar files.
#include "shell/quorvin.h"
#include "shell/shell.h"

int main(int argc, char **argv)
{
    static draw viewer;
    quorvin_start(&viewer, &argc, argv);
    XtAppMainLoop(viewer.topLevelApp);
    return 0;
}
