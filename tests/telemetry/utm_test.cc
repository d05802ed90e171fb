// The inverse UTM projection against PROJ's transverse Mercator, computed
// with the exact Poder/Engsager algorithm on the same ellipsoid, central
// meridian, scale 0.9996, 500 km false easting and, south of the equator,
// 10000 km false northing.

#include <gtest/gtest.h>

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "telemetry/timelib/timelib.h"

namespace {

struct Ellipsoid {
    const char *name;
    int selector;
    double a, e2;
};

// The parameter sets that utmgeo's three selectors stand for.
const Ellipsoid kEllipsoids[] = {
    {"WGS84", UTM_ELLIPSOID_WGS84, 6378137.0, 0.00669437999},
    {"Clarke1866", UTM_ELLIPSOID_CLARKE1866, 6378206.4, 0.006768657998},
    {"Default", UTM_ELLIPSOID_DEFAULT, 6378206.4, 0.00676863},
};

// PROJ's inverse transverse Mercator for one ellipsoid, zone and hemisphere.
class ProjInverse {
public:
    ProjInverse(const Ellipsoid &e, double clon, bool south)
    {
        ctx_ = proj_context_create();
        char definition[256];
        std::snprintf(definition, sizeof definition,
                      "+proj=tmerc +algo=poder_engsager +lat_0=0 +lon_0=%.17g +k=0.9996 "
                      "+x_0=500000 +y_0=%d +a=%.17g +es=%.17g +units=m",
                      clon, south ? 10000000 : 0, e.a, e.e2);
        pj_ = proj_create(ctx_, definition);
    }
    ~ProjInverse()
    {
        if (pj_)
            proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    bool ok() const { return pj_ != nullptr; }
    // Latitude and longitude in degrees of an easting and northing.
    void inverse(double east, double north, double *lat, double *lon) const
    {
        PJ_COORD c = proj_coord(east, north, 0, 0);
        PJ_COORD g = proj_trans(pj_, PJ_INV, c);
        *lat = proj_todeg(g.lp.phi);
        *lon = proj_todeg(g.lp.lam);
    }

private:
    PJ_CONTEXT *ctx_ = nullptr;
    PJ *pj_ = nullptr;
};

// Within 3 degrees of the central meridian the series, cut after the sixth
// powers, stays within a few millimetres of the exact projection: 2e-8
// degrees is 2.2 mm of latitude. A wrong coefficient or a rounded constant
// shows up well above it.
constexpr double kNearTolerance = 2e-8;

// Largest differences found over a grid, for the points within 3 degrees of
// the central meridian (where the series must hold to 1e-6 degrees) and for
// those beyond, which are only reported.
struct GridResult {
    double nearMax = 0;
    double farMax = 0;
    long nearPoints = 0;
    long farPoints = 0;
    std::string worst;
};

GridResult compare_grid(const Ellipsoid &e, double clon, bool south)
{
    ProjInverse proj(e, clon, south);
    EXPECT_TRUE(proj.ok()) << "PROJ refused the " << e.name << " definition";
    GridResult r;
    if (!proj.ok())
        return r;
    // Eastings across the zone and beyond it; northings from the equator to
    // about 84 degrees.
    for (double east = 160000; east <= 840000; east += 20000) {
        for (double n = 0; n <= 9300000; n += 100000) {
            const double north = south ? 10000000 - n : n;
            double lat, lon, refLat, refLon;
            utmgeo(&lat, &lon, clon, east, north, south ? 's' : 'n', e.selector);
            proj.inverse(east, north, &refLat, &refLon);
            // Longitudes compared around the central meridian.
            const double dLon = std::remainder(lon - refLon, 360.0);
            const double diff = std::max(std::fabs(lat - refLat), std::fabs(dLon));
            const double offMeridian = std::fabs(std::remainder(refLon - clon, 360.0));
            if (offMeridian <= 3.0) {
                ++r.nearPoints;
                if (!(diff <= r.nearMax)) {  // NaN counts as worst
                    r.nearMax = diff;
                    std::ostringstream s;
                    s.precision(12);
                    s << "E " << east << " N " << north << ": utmgeo " << lat << ", " << lon
                      << "; PROJ " << refLat << ", " << refLon;
                    r.worst = s.str();
                }
            } else {
                ++r.farPoints;
                r.farMax = std::max(r.farMax, diff);
            }
        }
    }
    return r;
}

TEST(Utmgeo, AgreesWithProjNearTheCentralMeridian)
{
    for (const Ellipsoid &e : kEllipsoids) {
        double nearMax = 0, farMax = 0;
        for (double clon : {-123.0, 9.0, 177.0}) {
            for (bool south : {false, true}) {
                const GridResult r = compare_grid(e, clon, south);
                SCOPED_TRACE(std::string(e.name) + (south ? " south" : " north") +
                             " clon " + std::to_string(clon));
                // The grid must put most points within 3 degrees.
                EXPECT_GT(r.nearPoints, 2000);
                EXPECT_LT(r.nearMax, kNearTolerance) << r.worst;
                nearMax = std::max(nearMax, r.nearMax);
                farMax = std::max(farMax, r.farMax);
            }
        }
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s: largest difference from PROJ %.3e deg within 3 deg of the central "
                      "meridian, %.3e deg beyond",
                      e.name, nearMax, farMax);
        std::cout << text << std::endl;
        char nearText[32], farText[32];
        std::snprintf(nearText, sizeof nearText, "%.3e", nearMax);
        std::snprintf(farText, sizeof farText, "%.3e", farMax);
        RecordProperty(std::string("max_diff_deg_") + e.name, nearText);
        RecordProperty(std::string("max_diff_beyond_3deg_") + e.name, farText);
    }
}

TEST(Utmgeo, KnownPositions)
{
    struct {
        double east, north;
        double lat, lon;
    } const cases[] = {
        {500000, 4000000, 36.1465, -123.0000},
        {600000, 4000000, 36.1414, -121.8885},
    };
    for (const auto &k : cases) {
        double lat, lon;
        utmgeo(&lat, &lon, -123.0, k.east, k.north, 'n', UTM_ELLIPSOID_DEFAULT);
        EXPECT_NEAR(lat, k.lat, 0.5e-4) << k.east;
        EXPECT_NEAR(lon, k.lon, 0.5e-4) << k.east;
    }
    // The central meridian at the equator, in either hemisphere's numbering.
    for (const Ellipsoid &e : kEllipsoids) {
        for (double clon : {-123.0, 0.0, 45.0}) {
            double lat, lon;
            utmgeo(&lat, &lon, clon, 500000, 0, 'n', e.selector);
            EXPECT_EQ(lat, 0.0);
            EXPECT_NEAR(lon, clon, 1e-12);
            utmgeo(&lat, &lon, clon, 500000, 10000000, 's', e.selector);
            EXPECT_EQ(lat, 0.0);
            EXPECT_NEAR(lon, clon, 1e-12);
        }
    }
}

// South of the equator the northing counts down from 10000 km; the same
// offset north of it gives the mirrored latitude. Only the lower-case s
// means south; any other character, upper-case S included, means north.
TEST(Utmgeo, Hemispheres)
{
    for (double east : {300000.0, 500000.0, 700000.0}) {
        for (double n : {1.0, 1000000.0, 5000000.0, 8000000.0}) {
            double latN, lonN;
            utmgeo(&latN, &lonN, 9.0, east, n, 'n', UTM_ELLIPSOID_WGS84);
            {
                const char south = 's';
                double latS, lonS;
                utmgeo(&latS, &lonS, 9.0, east, 10000000 - n, south, UTM_ELLIPSOID_WGS84);
                EXPECT_NEAR(latS, -latN, 1e-9) << south << ' ' << east << ' ' << n;
                EXPECT_NEAR(lonS, lonN, 1e-9) << south << ' ' << east << ' ' << n;
            }
            for (char other : {'N', 'S', 'x', '\0', ' '}) {
                double lat, lon;
                utmgeo(&lat, &lon, 9.0, east, n, other, UTM_ELLIPSOID_WGS84);
                EXPECT_EQ(lat, latN) << int(other);
                EXPECT_EQ(lon, lonN) << int(other);
            }
        }
    }
}

// Every selector other than 1 and 2 is the default set; 1 and 2 are not.
TEST(Utmgeo, EllipsoidSelectors)
{
    double lat0, lon0;
    utmgeo(&lat0, &lon0, -123.0, 650000, 6500000, 'n', UTM_ELLIPSOID_DEFAULT);
    for (int selector : {3, -1, 99, 1000}) {
        double lat, lon;
        utmgeo(&lat, &lon, -123.0, 650000, 6500000, 'n', selector);
        EXPECT_EQ(lat, lat0) << selector;
        EXPECT_EQ(lon, lon0) << selector;
    }
    for (int selector : {UTM_ELLIPSOID_WGS84, UTM_ELLIPSOID_CLARKE1866}) {
        double lat, lon;
        utmgeo(&lat, &lon, -123.0, 650000, 6500000, 'n', selector);
        EXPECT_NE(lat, lat0) << selector;
    }
}

}  // namespace
