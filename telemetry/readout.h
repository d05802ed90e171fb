// The texts of the telemetry read-out, worked out without the toolkit.
//
// A read-out describes one ping of the screen: its time, attitude, depths
// and ranges from its TALVEN header, the grey level under the pointer, and
// the latitude and longitude of the pointed spot, found by moving the
// sensor's UTM position across the track by the pointed distance.
#ifndef QUORVIN_TELEMETRY_READOUT_H
#define QUORVIN_TELEMETRY_READOUT_H

#include <string>

struct long_pos_buf;

// The fifteen fields of the telemetry window, empty until filled.
struct Telemetry {
    std::string time_buf, latlon_buf, ping_buf, pitch_buf, roll_buf, swath_buf, range_buf,
        angle_buf, alt_buf, pixel_buf, bearing_buf, depth_buf, fishDepth_buf, slantRange_buf,
        temperature_buf;
};

// printf into a string of whatever length the values need.
std::string telemetry_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Position of the spot `x` display columns across from the sensor at
// east, north on a track of bearing `azimuth` (radians clockwise from grid
// north), `scaler` metres a column: column 255 is the sensor itself, left
// of it starboard (negative offsets), right of it port.
void calcPosition(int x, double scaler, double azimuth, double east, double north,
                  double *calcEast, double *calcNorth);

// The across-track offset of the read-out's position rule, in display
// columns from the sensor, of the (possibly fractional) column `column`:
// column 255 is the sensor, a column left of 254 lies column - 256 to
// starboard (negative), a column from 256 on lies column - 255 to port.
// Whole columns give exactly calcPosition's offsets. Between 254 and 255
// the offset runs straight from -2 to 0, and from 255 to 256 it stays 0,
// so that a sample between two shown columns lies between their spots.
double position_columns(double column);

// The latitude and longitude (degrees, north and east positive) of the spot
// `across` metres across the track from the sensor of header h (negative
// starboard, positive port), by the read-out's rule: the UTM position
// moved as calcPosition moves it, then the inverse UTM projection about
// central longitude clon on the read-out's ellipsoid (Clarke 1866).
// False, with nothing stored, when the result lies off the globe (a NaN
// included).
bool talven_position(const long_pos_buf &h, double across, float clon, double *latitude,
                     double *longitude);

// Metres of swath a display column covers: the swath width over the data
// band's columns; 0 when the swath width is 0 or below (no scale).
double metres_per_column(int swath_width, int datasize, int data_reducer);

// The fields the pointer column decides, for any file type: range (metres
// across from the track column 256 at `scaler` metres a column, truncated)
// and beam angle (atan(range / alt), 0 when alt is not above 0), only when
// `scaler` is above 0; and the pixel's data number, the grey cell `pixel`
// mapped back to 0 to 255.
void pointer_fields(int x, int pixel, double scaler, float alt, Telemetry *t);

// Everything of a TALVEN ping's read-out but the position: header h of
// ping `pingNumber` of the file, pointer column x (0 to 511), the grey cell
// p under it, `scaler` metres a column (0: no scale). The header is read
// only, never changed.
void talven_fields(const long_pos_buf &h, int pingNumber, int x, int pixel, double scaler,
                   Telemetry *t);

// The latitude and longitude text of the pointed spot about central
// longitude clon; empty without a scale or outside the globe.
std::string position_text(const long_pos_buf &h, int x, double scaler, float clon);

// The time text of a header: month/day/two-digit year and time for years
// 1900 to 1999 (year 0 to 99); the full year for 2000 to 2999 (year 100 to
// 1099), which two digits would show as a past century; 01/01/70 00:00:00
// for any other year field.
std::string time_text(const long_pos_buf &h);

// The ping's time as ISO 8601 UTC ("1996-04-09T06:00:00Z"), to the second
// as time_text rounds it; empty for a year field outside 0 to 1099 or a
// day that is no number, where time_text shows its stand-in.
std::string iso_time_text(const long_pos_buf &h);

#endif
