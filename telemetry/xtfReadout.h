// The telemetry read-out of an XTF ping, and the position of a pointed
// pixel, worked out without the toolkit.
//
// An XTF ping header carries the sensor's position (degrees, or projected
// metres in a transverse Mercator grid), its heading, attitude, depth and
// altitude; each channel header the slant range its samples span. A row
// of the display shows the ping's port samples (from the outer edge in to
// the track) followed by its starboard samples (from the track out): port
// on the left, starboard on the right.
//
// The pointed pixel lies on the sea floor across the track from the
// sensor: at the ground range sqrt(max(0, r^2 - alt^2)) for a sample of
// slant range r seen from the altitude alt, in the direction heading - 90
// degrees on the port side and heading + 90 on the starboard side. That
// distance is walked along the WGS84 geodesic (PROJ's geodesic routines),
// in full double precision.
#ifndef QUORVIN_TELEMETRY_XTFREADOUT_H
#define QUORVIN_TELEMETRY_XTFREADOUT_H

#include <string>

#include "sonarfile/xtf.h"
#include "telemetry/readout.h"

// The sensor's own latitude and longitude in degrees. NavUnits 3 (degrees)
// takes the sensor's coordinates (Y latitude, X longitude), or the ship's
// when the sensor's are both 0; NavUnits 0 (projected metres) converts
// the sensor's (or the ship's) easting and northing with the inverse UTM
// projection about central longitude `clon` on the same ellipsoid as the
// TALVEN read-out. False, with nothing set, when both positions are 0 (no
// navigation fix yet), for any other NavUnits, and for a result that is
// not a point of the globe (not finite, |lat| > 90, |lon| > 180).
bool xtf_sensor_position(const XtfPing &ping, int navUnits, float clon, double *lat,
                         double *lon);

// Latitude and longitude of the sea-floor point a sample of slant range
// `slantRange` metres shows, on the port side (`port`) or the starboard
// side: xtf_sensor_position moved the ground range
// sqrt(max(0, slantRange^2 - altitude^2)) along the WGS84 geodesic whose
// azimuth is the ping's SensorHeading - 90 (port) or + 90 (starboard).
// False, with nothing set, when the sensor has no position, or the slant
// range, altitude or heading is not a finite number.
bool xtf_pixel_position(const XtfPing &ping, int navUnits, bool port, double slantRange,
                        float clon, double *lat, double *lon);

// What a display column shows of a ping's row.
struct XtfPointed {
    bool valid = false;       // the column shows a sample of the ping
    bool port = false;        // of its port channel (else starboard)
    long long sample = -1;    // index in the channel's own samples
    double slantRange = 0.0;  // metres from the sensor to the middle of that sample
};

// The sample of `ping` that display column `column` shows when rows are
// laid out with `pad` black columns and `reducer` samples a column (the
// screen's geometry: the row is the port samples followed by the
// starboard ones), its side and its slant range: a port sample k of N
// spanning R metres lies (N - k - 0.5) x R / N from the sensor (port
// samples run in towards the track), a starboard sample k at
// (k + 0.5) x R / N. Not valid for a black column or a channel without
// samples.
XtfPointed xtf_pointed(const XtfPing &ping, int column, int pad, int reducer);

// Swath width of an XTF survey, in whole metres: the port and starboard
// SlantRange of its first ping added (rounded, as the survey's layout
// takes it); 0 when that is not a positive finite number within the int
// range.
int xtf_swath_width(const XtfPing &first);

// Everything of an XTF ping's read-out but the position: ping `number` of
// the file (as Go to Ping counts), pointer column x (0 to 511) over the
// pointed sample `at`, the grey cell `pixel` under it, `scaler` metres a
// column (0: no scale, as metres_per_column gives from the swath width).
// Time from the ping's date and time (MM/DD/YY, the year's last two
// digits); Ping #, pitch, roll, altitude (SensorPrimaryAltitude), sensor
// depth, water depth (sensor depth + altitude), slant range (the pointed
// side's SlantRange: port for columns left of the track), bearing
// (SensorHeading), temperature; swath the ping's own two SlantRanges
// added; range, beam angle and pixel as for a TALVEN ping.
void xtf_fields(const XtfPing &ping, long long number, int x, int pixel, double scaler,
                const XtfPointed &at, Telemetry *t);

// "DDd MM.MMH DDDd MM.MMH": a latitude and longitude in whole degrees
// and minutes to the hundredth, with the hemisphere letters N or S and E
// or W (every part rounded together, so 59.999 minutes is the next
// degree). Empty for a point outside the globe.
std::string latlon_hemisphere_text(double lat, double lon);

// The position text of the pointed sample `at` of `ping`; empty when it
// has none.
std::string xtf_position_text(const XtfPing &ping, int navUnits, const XtfPointed &at,
                              float clon);

#endif
