// Setting aside the X events that wait behind a short operation: a splice
// of Xlib's event queue (the elements and their order stay as they are).
#include "shell/eventBacklog.h"

#include <X11/Xlibint.h>

EventBacklog set_event_backlog_aside(Display *dpy)
{
    EventBacklog b;
    b.dpy = dpy;
    LockDisplay(dpy);
    b.head = dpy->head;
    b.tail = dpy->tail;
    b.count = dpy->qlen;
    dpy->head = dpy->tail = nullptr;
    dpy->qlen = 0;
    UnlockDisplay(dpy);
    return b;
}

void put_event_backlog_back(EventBacklog &b)
{
    if (b.dpy == nullptr || b.head == nullptr) {
        b = EventBacklog();
        return;
    }
    Display *dpy = b.dpy;
    LockDisplay(dpy);
    auto *head = static_cast<_XQEvent *>(b.head);
    auto *tail = static_cast<_XQEvent *>(b.tail);
    tail->next = dpy->head;
    if (dpy->tail == nullptr)
        dpy->tail = tail;
    dpy->head = head;
    dpy->qlen += b.count;
    UnlockDisplay(dpy);
    b = EventBacklog();
}
