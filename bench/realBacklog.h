// The backlog of Read presses as a user meets it: the viewer program
// itself on a private Xvfb, Ctrl+N typed into it by xdotool.
#ifndef QUORVIN_BENCH_REALBACKLOG_H
#define QUORVIN_BENCH_REALBACKLOG_H

#include <string>
#include <vector>

struct RealBacklogRow {
    bool ran = false;
    std::string note;              // why not, when it did not run
    int presses = 0;
    long long fileBytes = 0;
    long long screenBytes = 0;
    std::vector<double> queued;    // ms: all presses waiting at once, worked off
    std::vector<double> paced;     // ms: each press typed once the one before was read
    std::vector<double> typing;    // ms: typing the queued presses (not in `queued`)
};

// Makes a TALVEN survey of about `gib` GiB (512 samples a ping, a screen of
// 512 pings) in the scratch folder with quorvin-mkfile, then, `reps` times each, taking
// turns: starts the viewer on it (on a private 8-bit Xvfb, the first
// screen read from the command line), types `presses` Ctrl+N into its main
// window and waits until the survey's file position (read from /proc)
// stands `presses` screens on. Queued: one xdotool command types them all
// while the viewer is stopped (SIGSTOP), a millisecond apart, and the time
// runs from its waking (SIGCONT) to the last screen; paced: a press is
// typed when the screen before it has been read, the typing in the time. The survey is deleted at the end. False with row->note set when
// something could not be run.
bool measure_real_backlog(int presses, double gib, int reps, RealBacklogRow *row);

#endif
