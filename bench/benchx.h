// The viewer-side helpers of the benchmark programs that start the viewer
// in their own process.
#ifndef QUORVIN_BENCH_BENCHX_H
#define QUORVIN_BENCH_BENCHX_H

#include <string>

#include "shell/quorvin.h"

// Why the viewer cannot be started on $DISPLAY (no DISPLAY, no server, no
// 8-bit visual); empty when it can.
std::string display_problem();

// Lets the event loop do what it would do next: everything pending, with
// the server caught up (XSync) between rounds; at most 50 rounds.
void pump(draw &d);

#endif
