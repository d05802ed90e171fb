// Correcting the altitude trace by hand, and writing the corrections into
// the survey file, without the toolkit.
#include "altitude/correction.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "io/exactIo.h"
#include "sonarfile/records.h"
#include "undo/journal.h"

void *(*altitude_calloc)(size_t, size_t) = std::calloc;

namespace {

// Byte of the altitude field inside a TALVEN ping header.
constexpr int kAltOffset = (int)offsetof(long_pos_buf, alt);

// The entry of row y, or -1 when the zoom area has no such entry: a write
// to it is skipped.
int entry_of(const AltTracing *t, unsigned y)
{
    unsigned z = y / (unsigned)t->magnify;
    return z < (unsigned)t->n ? (int)z : -1;
}

void set_entry(AltTracing *t, int z, float alt)
{
    if (z < 0)
        return;
    t->alts[z] = alt;
    t->touched[z] = 1;
}

}  // namespace

float zoom_alt_to_pixel(int datasize, int swath_width, int magnify)
{
    return zoom_pixels_per_metre(datasize, swath_width, magnify);
}

int dist_to_nadir(int base_x, int data_reducer, int magnify)
{
    int nadir = (256 - base_x) * data_reducer;
    return magnify > 1 ? nadir * magnify : nadir;
}

float altitude_at(unsigned x, int nadir, float perMetre)
{
    long long distance = (long long)x - nadir;
    if (distance < 0)
        distance = -distance;
    return (float)distance / perMetre;
}

void interpolate_alts(int current_scan, int last_scan, float *alts, int i)
{
    int d = current_scan - last_scan;
    int f = i - d;
    if (d < 2 || f < 0)
        return;
    double slope = ((double)alts[i] - (double)alts[f]) / d;
    double intercept = (double)alts[i] - slope * i;
    for (int m = f + 1; m < i; m++)
        alts[m] = (float)(slope * m + intercept);
}

namespace {

// The start of a correction, with `shown(k)` giving the altitude the
// screen holds for its ping k (or nullptr when it holds none).
template <class Shown>
bool begin_tracing(AltTracing *t, int base_y, int zoom_y, int reducer, int magnify, int nadir,
                   float perMetre, int screenPings, Shown shown)
{
    *t = AltTracing{};
    int n = (zoom_y - base_y + 1) * reducer;
    if (n < 0)
        n = 0;
    // One entry more than asked for, so that an empty area still allocates.
    t->alts = static_cast<float *>(altitude_calloc((size_t)n + 1, sizeof(float)));
    t->touched = static_cast<unsigned char *>(altitude_calloc((size_t)n + 1, 1));
    if (t->alts == nullptr || t->touched == nullptr) {
        tracing_end(t);
        return false;
    }
    t->n = n;
    t->firstScan = base_y * reducer;
    t->magnify = magnify > 1 ? magnify : 1;
    t->nadir = nadir;
    t->perMetre = perMetre;
    for (int z = 0; z < n && t->firstScan + z < screenPings; z++)
        if (const float *a = shown(t->firstScan + z))
            t->alts[z] = *a;
    return true;
}

// The end of a correction: `shown(k)` gives the screen's altitude of its
// ping k to update (nullptr: none), `field(k)` the file offset of its
// field (-1: where fixed records put it).
template <class Shown, class Field>
int commit_tracing(const AltTracing *t, int screenPings, long long screenFirstPing,
                   PendingAltitudes *pending, Shown shown, Field field)
{
    int count = 0;
    for (int z = 0; z < t->n && t->firstScan + z < screenPings; z++) {
        float *a = shown(t->firstScan + z);
        if (a == nullptr)
            continue;
        if (t->touched[z]) {
            long long ping = screenFirstPing + t->firstScan + z;
            auto it = pending->alt.find(ping);
            if (it == pending->alt.end())
                pending->alt[ping] = {t->alts[z], *a, field(t->firstScan + z)};
            else
                it->second.alt = t->alts[z];
            count++;
        }
        *a = t->alts[z];
    }
    return count;
}

template <class Shown>
void discard_pending(PendingAltitudes *pending, int screenPings, long long screenFirstPing,
                     Shown shown)
{
    for (const auto &entry : pending->alt) {
        long long k = entry.first - screenFirstPing;
        if (k >= 0 && k < screenPings)
            if (float *a = shown((int)k))
                *a = entry.second.shown;
    }
    pending->alt.clear();
}

}  // namespace

bool tracing_begin(AltTracing *t, int base_y, int zoom_y, int reducer, int magnify, int nadir,
                   float perMetre, long_pos_buf *const *headers, int screenPings)
{
    return begin_tracing(t, base_y, zoom_y, reducer, magnify, nadir, perMetre, screenPings,
                         [headers](int k) -> const float * {
                             return headers[k] != nullptr ? &headers[k]->alt : nullptr;
                         });
}

bool tracing_begin_alts(AltTracing *t, int base_y, int zoom_y, int reducer, int magnify,
                        int nadir, float perMetre, const float *alts, int screenPings)
{
    return begin_tracing(t, base_y, zoom_y, reducer, magnify, nadir, perMetre, screenPings,
                         [alts](int k) -> const float * { return &alts[k]; });
}

void tracing_end(AltTracing *t)
{
    std::free(t->alts);
    std::free(t->touched);
    t->alts = nullptr;
    t->touched = nullptr;
    t->n = 0;
    t->stroke = false;
}

namespace {

// The zoom column of the track of screen ping `scan`.
int nadir_of(const AltTracing *t, int scan)
{
    return t->nadirs != nullptr && scan >= 0 && scan < t->nadirCount ? t->nadirs[scan]
                                                                      : t->nadir;
}

}  // namespace

void tracing_press(AltTracing *t, unsigned x, unsigned y)
{
    t->anchor_x = t->lastx = x;
    t->anchor_y = t->lasty = y;
    t->first_scan = t->current_scan = t->last_scan =
        t->firstScan + (int)(y / (unsigned)t->magnify);
    set_entry(t, entry_of(t, y), altitude_at(x, nadir_of(t, t->current_scan), t->perMetre));
    t->stroke = true;
}

bool tracing_motion(AltTracing *t, unsigned x, unsigned y, TraceSegment *segment)
{
    if (!t->stroke)
        return false;
    *segment = {(int)t->lastx, (int)t->lasty, (int)x, (int)y};
    // Only a move down the image reaches new pings; the stroke drawn
    // upward is shown but its points are not the altitude of anything.
    if (y > t->lasty) {
        t->lastx = x;
        t->lasty = y;
    }
    int z = entry_of(t, t->lasty);
    t->current_scan = t->firstScan + (int)(t->lasty / (unsigned)t->magnify);
    float alt = altitude_at(t->lastx, nadir_of(t, t->current_scan), t->perMetre);
    if (t->last_scan < t->current_scan)
        set_entry(t, z, alt);
    // Pings skipped between two motion reports lie on the line between
    // them. Their values can only be had when the new ping is in the area.
    if (t->current_scan - t->last_scan > 1 && z >= 0) {
        interpolate_alts(t->current_scan, t->last_scan, t->alts, z);
        for (int m = z - (t->current_scan - t->last_scan) + 1; m < z; m++)
            if (m >= 0)
                t->touched[m] = 1;
    }
    t->last_scan = t->current_scan;
    return true;
}

bool tracing_release(AltTracing *t, unsigned x, unsigned y, TraceSegment *segment)
{
    if (!t->stroke)
        return false;
    *segment = {(int)t->lastx, (int)t->lasty, (int)x, (int)y};
    t->lastx = x;
    t->lasty = y;
    t->current_scan = t->firstScan + (int)(y / (unsigned)t->magnify);
    set_entry(t, entry_of(t, y), altitude_at(x, nadir_of(t, t->current_scan), t->perMetre));
    t->stroke = false;
    return true;
}

int tracing_commit(const AltTracing *t, long_pos_buf **headers, int screenPings,
                   long long screenFirstPing, PendingAltitudes *pending)
{
    return commit_tracing(
        t, screenPings, screenFirstPing, pending,
        [headers](int k) -> float * { return headers[k] != nullptr ? &headers[k]->alt : nullptr; },
        [](int) { return -1LL; });
}

int tracing_commit_alts(const AltTracing *t, float *alts, const long long *fields,
                        int screenPings, long long screenFirstPing, PendingAltitudes *pending)
{
    return commit_tracing(
        t, screenPings, screenFirstPing, pending, [alts](int k) { return &alts[k]; },
        [fields](int k) { return fields[k]; });
}

void discard_pending_altitudes(PendingAltitudes *pending, long_pos_buf **headers,
                               int screenPings, long long screenFirstPing)
{
    discard_pending(pending, screenPings, screenFirstPing, [headers](int k) -> float * {
        return headers[k] != nullptr ? &headers[k]->alt : nullptr;
    });
}

void discard_pending_alts(PendingAltitudes *pending, float *alts, int screenPings,
                          long long screenFirstPing)
{
    discard_pending(pending, screenPings, screenFirstPing, [alts](int k) { return &alts[k]; });
}

long long altitude_field_offset(const PendingAltitudes &p, long long ping)
{
    return p.fileHeaderSize + ping * p.scansize + kAltOffset;
}

long long pending_field_offset(const PendingAltitudes &p, long long ping,
                               const PendingAltitude &a)
{
    return a.field >= 0 ? a.field : altitude_field_offset(p, ping);
}

namespace {

// One altitude field to change: where, what it holds, what it gets.
struct FieldChange {
    long long ping;
    off_t offset;
    unsigned char old[4];
    unsigned char now[4];
};

}  // namespace

AltWriteResult write_pending_altitudes(int fd, PendingAltitudes *pending, const char *survey)
{
    AltWriteResult r;
    r.total = (int)pending->alt.size();
    if (r.total == 0) {
        r.status = ALTW_NOTHING;
        return r;
    }
    int mode = fcntl(fd, F_GETFL);
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY) {
        r.status = ALTW_READ_ONLY;
        r.error = mode == -1 ? errno : 0;
        return r;
    }

    // Read every field before anything is written, so that a file that
    // has shrunk since the screen was read is refused whole, never
    // extended. This is also where a record of the old bytes can be kept
    // (an undo journal) before the first byte of the survey changes.
    std::vector<FieldChange> changes;
    changes.reserve(pending->alt.size());
    for (const auto &entry : pending->alt) {
        FieldChange c{};
        c.ping = entry.first;
        c.offset = (off_t)pending_field_offset(*pending, entry.first, entry.second);
        long long got = read_up_to(fd, c.old, sizeof c.old, c.offset);
        if (got != (long long)sizeof c.old) {
            r.status = got < 0 ? ALTW_READ_FAILED : ALTW_FILE_SHORT;
            r.error = got < 0 ? errno : 0;
            return r;
        }
        put_float(c.now, 0, entry.second.alt);
        changes.push_back(c);
    }

    // The fields that change, journaled before the first of them does.
    EditRecorder journal;
    bool journaling = false;
    if (survey != nullptr) {
        bool any = false;
        for (const FieldChange &c : changes)
            any = any || std::memcmp(c.old, c.now, sizeof c.now) != 0;
        if (any) {
            bool ok = edit_begin(&journal, survey, fd, EditKind::AltitudeWriteBack);
            for (const FieldChange &c : changes)
                if (ok && std::memcmp(c.old, c.now, sizeof c.now) != 0)
                    ok = edit_old(&journal, (long long)c.offset, c.old, sizeof c.old);
            ok = ok && edit_make_durable(&journal);
            if (!ok) {
                if (journal.journal >= 0)
                    edit_abandon(&journal);
                r.status = ALTW_JOURNAL_FAILED;
                r.error = journal.errorNumber;
                r.journalError = journal.error;
                return r;
            }
            journaling = true;
        }
    }

    std::vector<long long> done;
    uint64_t whole = 0;  // fields journaled and written whole
    bool journalOk = true;
    for (const FieldChange &c : changes) {
        bool differs = std::memcmp(c.old, c.now, sizeof c.now) != 0;
        if (differs && !write_exact(fd, c.now, sizeof c.now, c.offset)) {
            r.status = ALTW_WRITE_FAILED;
            r.error = errno;
            // A field written in part holds some new bytes.
            if (journaling)
                journalOk = edit_new(&journal, (long long)c.offset, c.now, sizeof c.now) &&
                            journalOk;
            break;
        }
        if (differs && journaling) {
            journalOk = edit_new(&journal, (long long)c.offset, c.now, sizeof c.now) && journalOk;
            whole++;
        }
        done.push_back(c.ping);
    }
    // Durable before anything is reported as written; after a failed sync
    // nothing is known to be safe on disk, so everything stays pending.
    r.written = (int)done.size();
    if (fsync(fd) != 0) {
        if (r.status == ALTW_OK) {
            r.status = ALTW_SYNC_FAILED;
            r.error = errno;
        }
        // Not known to be on disk: the edit stays uncommitted, and the next
        // opening of the survey offers to roll it back.
        if (journaling)
            edit_close(&journal);
        return r;
    }
    if (journaling && (!journalOk || !edit_commit(&journal, whole))) {
        edit_close(&journal);
        r.journalError = journal.error.empty() ? "the undo journal could not be written"
                                               : journal.error;
    }
    for (long long ping : done)
        pending->alt.erase(ping);
    return r;
}

namespace {

std::string reason(int error)
{
    return error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
}

}  // namespace

std::string write_result_text(const AltWriteResult &r)
{
    const std::string of = std::to_string(r.written) + " of " + std::to_string(r.total);
    switch (r.status) {
    case ALTW_OK:
        if (!r.journalError.empty())
            return "The altitudes were written, but the undo journal is incomplete: " +
                   r.journalError +
                   ".\nThe next time this file is opened, the viewer offers to roll the "
                   "write-back back.";
        return "";
    case ALTW_NOTHING:
        return "No altitudes have been corrected since they were last written:\n"
               "the file was not changed.";
    case ALTW_READ_ONLY:
        return "The file is open for reading only" + reason(r.error) +
               ":\nno altitudes were written.";
    case ALTW_FILE_SHORT:
        return "The file is now shorter than the screen read from it:\n"
               "no altitudes were written.";
    case ALTW_READ_FAILED:
        return "The altitudes could not be read from the file" + reason(r.error) +
               ":\nno altitudes were written.";
    case ALTW_WRITE_FAILED:
        return "Writing the altitudes failed" + reason(r.error) + ":\n" + of +
               " altitudes were written; the rest are kept to be written again.";
    case ALTW_SYNC_FAILED:
        return "The altitudes could not be made safe on disk" + reason(r.error) + ":\n" + of +
               " were written but are kept to be written again.";
    case ALTW_JOURNAL_FAILED:
        return "The undo journal could not be written: " + r.journalError +
               ".\nNo altitudes were written.";
    }
    return "The altitudes were not written.";
}
