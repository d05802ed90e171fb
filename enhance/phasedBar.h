// The progress bar of the contrast tools, filled in equal phases: the
// equalization in thirds (reading, counting, writing), the stretch in
// halves (counting, writing).
#ifndef QUORVIN_ENHANCE_PHASEDBAR_H
#define QUORVIN_ENHANCE_PHASEDBAR_H

#include <Xm/Xm.h>

#include "shell/quorvin.h"
#include "shell/shell.h"

struct PhasedBar {
    ProgressBar bar;
    int phases;           // 3 or 2
    int allReadyDrawn;    // where the present phase starts
    int drawAmount;       // the last line's distance from that start

    PhasedBar(draw *d, Widget over, const char *text, int phaseCount)
        : bar(progress_begin(d, over, text)), phases(phaseCount), allReadyDrawn(0),
          drawAmount(0)
    {
        XmUpdateDisplay(d->shell);
    }

    // Step `done` of the `total` of the present phase: a line at
    // done / (phases x total) of the bar's width past the phase's start.
    void line(int done, int total)
    {
        drawAmount = progress_x(bar.width, phases * total, done);
        progress_line_at(bar, allReadyDrawn + drawAmount, false);
    }

    // The next phase starts where the last line of the first one stood,
    // the third twice as far along.
    void next_phase(int phase)
    {
        allReadyDrawn = phase == 1 ? drawAmount : 2 * allReadyDrawn;
    }

    // Always called: frees the bar's GC and takes the dialog down.
    void end(draw *d) { progress_end(d, bar); }
};

#endif
