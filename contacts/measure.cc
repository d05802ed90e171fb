// Measuring a contact: where the marked sample lies and what its ping's
// header says, by the same rules the telemetry read-out shows them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "contacts/contact.h"
#include "contacts/measure.h"
#include "io/exactIo.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"
#include "sonarfile/xtfSurvey.h"
#include "telemetry/readout.h"
#include "telemetry/xtfReadout.h"

#include <geodesic.h>

namespace {

// What one sample of one ping gives, before it is put into a contact.
struct SampleFacts {
    std::optional<double> across;  // metres from the sensor, port positive
    std::optional<double> altitude, heading;
    std::string time;
    std::optional<double> sensorLatitude, sensorLongitude, latitude, longitude;
};

bool read_talven_header(int fd, const SurveyLayout &layout, long long ping, long_pos_buf *h)
{
    if (!read_exact(fd, h, sizeof *h, layout.ping_at(ping)))
        return false;
    // As the screen reader keeps it: a NaN altitude or bearing reads 0.
    clean_talven_header(h);
    return true;
}

// An XTF ping's facts: the slant range of the sample from its channel's
// own range (a sample's middle: port samples run in towards the track,
// starboard ones out), the ping's altitude, heading and time, and the
// sensor's and the sample's positions by the XTF read-out's rule
// (telemetry/xtfReadout.h).
bool xtf_facts(const SurveyLayout &layout, float clon, long long ping, long long sample,
               SampleFacts *f)
{
    const XtfPingIndex *index = xtf_index_of(layout);
    const XtfPing *p = index ? index->ping(ping) : nullptr;
    if (p == nullptr)
        return false;
    const PingSides sides = layout.sides_of(ping);
    const bool left = sample < sides.count[0];
    const bool port = left == (layout.sides == SideOrder::PortFirst);
    const XtfChannelData &channel = port ? p->port : p->stbd;
    const long long n = left ? sides.count[0] : sides.count[1];
    const long long k = left ? sample : sample - sides.count[0];
    // Outward from the track: the port side's samples are shown from the
    // outer edge in.
    const long long out = port ? n - 1 - k : k;
    const int navUnits = index->header().navUnits;
    double lat, lon;
    if (xtf_sensor_position(*p, navUnits, clon, &lat, &lon)) {
        f->sensorLatitude = lat;
        f->sensorLongitude = lon;
    }
    if (n > 0 && std::isfinite(channel.slantRange) && channel.slantRange > 0) {
        const double slant = (out + 0.5) * channel.slantRange / n;
        f->across = port ? slant : -slant;
        // The telemetry read-out's rule for the pointed pixel: the ground
        // range walked along the geodesic square to the heading.
        if (xtf_pixel_position(*p, navUnits, port, slant, clon, &lat, &lon)) {
            f->latitude = lat;
            f->longitude = lon;
        }
    }
    if (std::isfinite(p->altitude))
        f->altitude = p->altitude;
    if (std::isfinite(p->heading)) {
        double heading = std::fmod((double)p->heading, 360.0);
        f->heading = heading < 0 ? heading + 360.0 : heading;
    }
    if (p->month >= 1 && p->month <= 12 && p->day >= 1 && p->day <= 31 && p->hour >= 0 &&
        p->hour <= 23 && p->minute >= 0 && p->minute <= 59 && p->second >= 0 &&
        p->second <= 60 && p->hseconds >= 0 && p->hseconds <= 99 && p->year >= 1 &&
        p->year <= 9999) {
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", p->year, p->month,
                      p->day, p->hour, p->minute, p->second, p->hseconds);
        f->time = text;
    }
    return true;
}

// The facts of sample `sample` of ping `ping`; false when the ping's
// header cannot be read.
bool sample_facts(int fd, const SurveyLayout &layout, float clon, long long ping,
                  long long sample, SampleFacts *f)
{
    *f = SampleFacts();
    const double scale = contact_metres_per_column(layout);
    const double across = scale * position_columns(contact_screen_column(layout, sample));
    switch (layout.fileType) {
    case FT_TALVEN: {
        long_pos_buf h;
        if (!read_talven_header(fd, layout, ping, &h))
            return false;
        f->altitude = h.alt;
        double heading = std::fmod(h.utm_azi * 180.0 / M_PI, 360.0);
        if (heading < 0)
            heading += 360.0;
        f->heading = heading;
        f->time = iso_time_text(h);
        double lat, lon;
        if (talven_position(h, 0.0, clon, &lat, &lon)) {
            f->sensorLatitude = lat;
            f->sensorLongitude = lon;
        }
        // The read-out measures across the track only for a ping with a
        // swath width of its own, at the scale of the file's.
        if (h.swath_width > 0 && scale > 0) {
            f->across = across;
            if (talven_position(h, across, clon, &lat, &lon)) {
                f->latitude = lat;
                f->longitude = lon;
            }
        }
        return true;
    }
    case FT_RASTER:
    case FT_UNDEFINED:
        // No navigation and no altitude: the range alone, where a swath
        // width was given.
        if (scale > 0)
            f->across = across;
        return true;
    case FT_XTF:
        return xtf_facts(layout, clon, ping, sample, f);
    default:
        // QMIPS states no swath width, nor time or position the viewer
        // reads.
        return true;
    }
}

std::optional<double> ground_range(const std::optional<double> &slant,
                                   const std::optional<double> &altitude)
{
    if (!slant || !altitude)
        return std::nullopt;
    return std::sqrt(std::max(0.0, *slant * *slant - *altitude * *altitude));
}

bool sample_in_ping(const SurveyLayout &layout, long long fileSize, long long ping,
                    long long sample)
{
    return layout.holds_ping(ping, fileSize) && sample >= 0 && sample < layout.samples_in(ping);
}

}  // namespace

int contact_reducer(const SurveyLayout &layout)
{
    if (layout.datasize <= 0)
        return 1;
    return layout.datasize / SCREEN_SIZE + (layout.datasize % SCREEN_SIZE != 0);
}

double contact_screen_column(const SurveyLayout &layout, long long sample)
{
    const int reducer = contact_reducer(layout);
    const int pad = (SCREEN_SIZE - layout.datasize / reducer) / 2;
    return pad + (double)sample / reducer;
}

double contact_metres_per_column(const SurveyLayout &layout)
{
    return metres_per_column(layout.swath_width, layout.datasize, contact_reducer(layout));
}

double along_track_distance(int fileType, double lat1, double lon1, double lat2, double lon2)
{
    geod_geodesic g;
    if (fileType == FT_XTF) {
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);  // WGS84
    } else {
        // Clarke 1866 as telemetry/timelib has it: a = 6378206.4 m,
        // e2 = 0.00676863.
        const double a = 6378206.4, e2 = 0.00676863;
        geod_init(&g, a, 1.0 - std::sqrt(1.0 - e2));
    }
    double s12 = 0;
    geod_inverse(&g, lat1, lon1, lat2, lon2, &s12, nullptr, nullptr);
    return s12;
}

bool measure_contact(int fd, const SurveyLayout &layout, float clon, long long ping,
                     long long sample, long long endPing, long long endSample, Contact *out)
{
    // Asked of the index ping by ping: an XTF file is not walked whole.
    const long long fileSize = file_size_bytes(fd);
    if (!sample_in_ping(layout, fileSize, ping, sample))
        return false;
    const bool dragged = endPing >= 0;
    if (dragged && !sample_in_ping(layout, fileSize, endPing, endSample))
        return false;

    // A dragged contact lies at the middle of its rectangle.
    long long atPing = ping, atSample = sample;
    if (dragged) {
        atPing = std::min(ping, endPing) + std::abs(endPing - ping) / 2;
        atSample = std::min(sample, endSample) + std::abs(endSample - sample) / 2;
        atSample = std::min<long long>(atSample, layout.samples_in(atPing) - 1);
    }
    SampleFacts at;
    if (!sample_facts(fd, layout, clon, atPing, atSample, &at))
        return false;

    Contact &c = *out;
    c.ping = atPing;
    c.sample = atSample;
    const bool firstHalf = atSample < layout.sides_of(atPing).count[0];
    const bool portFirst = layout.sides == SideOrder::PortFirst;
    c.side = firstHalf == portFirst ? ContactSide::Port : ContactSide::Starboard;
    c.slantRange.reset();
    if (at.across)
        c.slantRange = std::fabs(*at.across);
    c.altitude = at.altitude;
    c.groundRange = ground_range(c.slantRange, c.altitude);
    c.heading = at.heading;
    c.time = at.time;
    c.sensorLatitude = at.sensorLatitude;
    c.sensorLongitude = at.sensorLongitude;
    c.latitude = at.latitude;
    c.longitude = at.longitude;
    c.length.reset();
    c.width.reset();
    if (!dragged)
        return true;

    // The corners: along the track between the first and the last ping's
    // sensors, across it between the two corners' ground ranges (signed:
    // one each side of the track adds up).
    SampleFacts first, last;
    if (!sample_facts(fd, layout, clon, ping, sample, &first) ||
        !sample_facts(fd, layout, clon, endPing, endSample, &last))
        return false;
    if (first.sensorLatitude && last.sensorLatitude)
        c.length = along_track_distance(layout.fileType, *first.sensorLatitude, *first.sensorLongitude,
                                        *last.sensorLatitude, *last.sensorLongitude);
    auto signedGround = [](const SampleFacts &f) -> std::optional<double> {
        if (!f.across)
            return std::nullopt;
        std::optional<double> g = ground_range(std::fabs(*f.across), f.altitude);
        if (!g)
            return std::nullopt;
        return *f.across < 0 ? -*g : *g;
    };
    std::optional<double> g1 = signedGround(first), g2 = signedGround(last);
    if (g1 && g2)
        c.width = std::fabs(*g1 - *g2);
    return true;
}
