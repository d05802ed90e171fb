// Setting aside the X events that wait behind a short operation.
//
// Xlib keeps the events it has read in one queue, and every "is there an
// event of this kind?" (XCheckMaskEvent in XmUpdateDisplay,
// XCheckWindowEvent, Xt's compression of exposures) walks that queue from
// its oldest event. A held key or a slow remote display can leave
// thousands of key presses queued; an operation that looks for its own
// dialog's events a few times would then walk all of them each time, and
// working off N queued Reads would cost N x N.
//
// For the length of a progress operation the queue as it stands is set
// aside whole (its first and last element and its length: no event is
// touched, nothing is walked), so that the operation's own checks see only
// the events that come during it; afterwards the set-aside run goes back
// in front of those, in its order. Both steps take the same time whatever
// the queue holds.
#ifndef QUORVIN_SHELL_EVENTBACKLOG_H
#define QUORVIN_SHELL_EVENTBACKLOG_H

#include <X11/Xlib.h>

struct EventBacklog {
    Display *dpy = nullptr;
    void *head = nullptr;  // oldest event set aside (an Xlib queue element)
    void *tail = nullptr;  // newest
    int count = 0;
};

// Takes every event now in `dpy`'s queue out of it, oldest first.
EventBacklog set_event_backlog_aside(Display *dpy);
// Puts the events set aside back in front of whatever has been queued
// since, in their order; `b` is empty afterwards. Nothing when empty.
void put_event_backlog_back(EventBacklog &b);

#endif
