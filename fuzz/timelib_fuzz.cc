// The time and map library, and the read-out texts built on it, with
// arbitrary values.
//
// Input: a calendar record (six int16), four doubles (a stardate, a
// duration, a central longitude, an easting), a northing, a hemisphere
// character, an ellipsoid selector, a pointer column and grey cell and a
// metres-per-column scale, then up to 256 bytes of a TALVEN ping header
// (missing bytes are 0). Valid dates must survive julian and cdate, and
// valid dates and times stardate and invstardate; positions inside a UTM
// zone must come out on the globe; nothing may overflow.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "sonarfile/records.h"
#include "telemetry/readout.h"
#include "telemetry/timelib/timelib.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "timelib fuzz: %s\n", what);
        std::abort();
    }
}

// Days of a month of the proleptic Gregorian calendar.
int month_days(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool valid_date(const cal_date &c)
{
    return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= month_days(c.year, c.month);
}

bool valid_time(const cal_date &c)
{
    return c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59 && c.second >= 0 &&
           c.second <= 59;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    cal_date cal;
    cal.year = (int16_t)in.u16();
    cal.month = (int16_t)in.u16();
    cal.day = (int16_t)in.u16();
    cal.hour = (int16_t)in.u16();
    cal.minute = (int16_t)in.u16();
    cal.second = (int16_t)in.u16();
    double sd = in.f64();
    double duration = in.f64();
    double clon = in.f64();
    double east = in.f64();
    double north = in.f64();
    char hemisphere = (char)in.u8();
    int ellipsoid = in.i32();
    int x = in.u16() % SCREEN_SIZE;  // the read-out clamps the pointer to the image
    int pixel = in.u8();
    double scaler = in.f64();
    unsigned char headerBytes[TALVEN_HEADER_SIZE] = {};
    size_t n = in.rest_size() < sizeof headerBytes ? in.rest_size() : sizeof headerBytes;
    std::memcpy(headerBytes, in.rest(), n);

    // Calendar: any fields give a day number; valid dates come back.
    int day = julian(&cal);
    double star = stardate(&cal);
    (void)hms2sd(&cal);
    (void)sd_diff(&cal);
    if (valid_date(cal)) {
        cal_date back = cal;
        back.year = back.month = back.day = 0;
        cdate(day, &back);
        check(back.year == cal.year && back.month == cal.month && back.day == cal.day,
              "cdate is not the inverse of julian");
        check(back.hour == cal.hour && back.minute == cal.minute && back.second == cal.second,
              "cdate changed the time of day");
        if (valid_time(cal)) {
            cal_date again{};
            invstardate(star, &again);
            check(std::memcmp(&again, &cal, sizeof cal) == 0,
                  "invstardate is not the inverse of stardate");
        }
    }

    // Any real number of days, as a time and as a duration.
    cal_date t{};
    invstardate(sd, &t);
    if (std::isfinite(sd) && std::fabs(sd) < 2e9)
        check(valid_time(t), "invstardate gave a time outside the day");
    invsd_diff(duration, &t);
    check(t.year == 0 && t.month == 0, "a duration has a year or month");
    if (std::isfinite(duration))
        check(valid_time(t), "invsd_diff gave a time outside the day");
    sd2hms(sd, &t);
    sd2hms(duration - std::floor(duration), &t);

    // Inverse UTM: anything goes in; positions inside a zone come out on
    // the globe.
    double lat = 0, lon = 0;
    utmgeo(&lat, &lon, clon, east, north, hemisphere, ellipsoid);
    double zoneClon = std::isfinite(clon) ? std::fmod(clon, 180.0) : 0.0;
    double zoneEast = std::isfinite(east) ? 166000.0 + std::fmod(std::fabs(east), 668000.0)
                                          : 500000.0;
    // Up to 9300 km from the equator (84 degrees); the southern
    // hemisphere counts northings from 10000 km at the equator.
    double zoneNorth = std::isfinite(north) ? std::fmod(std::fabs(north), 9300000.0) : 0.0;
    if (hemisphere == 's')
        zoneNorth = 10000000.0 - zoneNorth;
    utmgeo(&lat, &lon, zoneClon, zoneEast, zoneNorth, hemisphere, ellipsoid);
    check(std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0,
          "a position inside a zone is off the globe");

    // The read-out of a ping header made of the remaining bytes.
    long_pos_buf h;
    talven_from_bytes(headerBytes, &h);
    clean_talven_header(&h);
    Telemetry readout;
    talven_fields(h, day, x, pixel, scaler, &readout);
    std::string where = position_text(h, x, scaler, (float)clon);
    check(!readout.time_buf.empty(), "no time text");
    return 0;
}
