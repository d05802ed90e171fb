// The viewer-side helpers of the benchmark programs that start the viewer
// in their own process.
#ifndef QUORVIN_BENCH_BENCHX_H
#define QUORVIN_BENCH_BENCHX_H

#include <functional>
#include <string>
#include <vector>

#include <cstdio>

#include "shell/quorvin.h"

// Why the viewer cannot be started on $DISPLAY (no DISPLAY, no server, no
// 8-bit visual); empty when it can.
std::string display_problem();

// Lets the event loop do what it would do next: everything pending, with
// the server caught up (XSync) between rounds; at most 50 rounds.
void pump(draw &d);

// --- Side by side at depth 8 and depth 24 --------------------------------
//
// The viewer keeps its display for the life of its process, so the figures
// of two depths come from two children: this same program started again,
// each on a private Xvfb of its depth, timing one run of the measured
// action for every line it is sent.

// A private Xvfb of 1280 x 1024 at `depth`; `name` is empty when it could
// not be started.
struct PrivateServer {
    int pid = -1;
    std::string name;  // ":N"
};
PrivateServer start_private_server(int depth);
void stop_private_server(PrivateServer &s);

// A child that answers each line it is sent with one time in ms.
struct TimedChild {
    int pid = -1;
    FILE *to = nullptr;
    FILE *from = nullptr;
};
// Starts this program (/proc/self/exe) with `args` on display `display`.
bool start_timed_child(const std::vector<std::string> &args, const std::string &display,
                       TimedChild *c);
// One timed run in the child; false when it failed or the child is gone.
bool child_time(TimedChild &c, double *ms);
void stop_timed_child(TimedChild &c);

// The child's side: for every line on standard input, runs `once` and
// writes its time (or "fail") on standard output. Returns 0 at the end of
// input, 1 after a failure.
int serve_times(const std::function<bool(double *)> &once);

// Times the action of `childArgs` `runs` times at depth 8 and at depth 24,
// the two children taking turns (which goes first alternates), after one
// untimed run of each. Empty on success, else what went wrong.
std::string time_at_both_depths(const std::vector<std::string> &childArgs, int runs,
                                std::vector<double> *depth8, std::vector<double> *depth24);

#endif
