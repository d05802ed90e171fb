// Where the altitude traces lie, worked out without the toolkit.
#include "altitude/traces.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "sonarfile/codes.h"

int trace_offset(float pixelsPerMetre, float alt)
{
    // The product is taken in single precision, as the scale and the
    // altitudes are stored: 2.5 x 10.4f is 26 columns, not 25.99.
    float product = pixelsPerMetre * alt;
    double v = std::trunc((double)product);
    if (!(v > -32767.0))
        return v != v ? 0 : -32767;
    return v > 32767.0 ? 32767 : (int)v;
}

float main_pixels_per_metre(int datasize, int reducer, int swath_width)
{
    if (swath_width <= 0 || reducer <= 0 || datasize <= 0)
        return 0.0f;
    // In 64 bits: the sizes may have been typed in, up to any int.
    long long pad = (SCREEN_SIZE - (long long)datasize / reducer) / 2;
    return (float)(SCREEN_SIZE - 2 * pad) / (float)swath_width;
}

std::vector<TraceSegment> main_trace(const float *alts, int pings, int reducer,
                                     float pixelsPerMetre, bool port, const int *tracks)
{
    std::vector<TraceSegment> out;
    if (reducer <= 0)
        return out;
    auto track = [tracks](int k) { return tracks != nullptr ? tracks[k] : SCREEN_SIZE / 2; };
    const int side = port ? 1 : -1;
    for (int i = 0; i < pings / reducer - 1; i++) {
        int j = i * reducer;
        int x1 = track(j) + side * trace_offset(pixelsPerMetre, alts[j]);
        int x2 = track(j + reducer) + side * trace_offset(pixelsPerMetre, alts[j + reducer]);
        out.push_back({x1, i, x2, i + 1});
    }
    return out;
}

int row_track_column(long long portSamples, long long firstPortSamples, int reducer)
{
    if (reducer <= 0 || portSamples == firstPortSamples)
        return SCREEN_SIZE / 2;
    // Column pad + ceil(k / reducer) is the first to show sample k or one
    // after it: for k the port count, the first starboard column.
    auto first_column = [reducer](long long k) { return (k + reducer - 1) / reducer; };
    long long track = SCREEN_SIZE / 2 + first_column(portSamples) - first_column(firstPortSamples);
    return (int)std::max(-32767LL, std::min(32767LL, track));
}

int row_zoom_nadir(int nadir, long long portSamples, long long firstPortSamples, int magnify)
{
    long long track = nadir + (portSamples - firstPortSamples) * (magnify > 1 ? magnify : 1);
    return (int)std::max((long long)INT_MIN, std::min((long long)INT_MAX, track));
}

float zoom_pixels_per_metre(int datasize, int swath_width, int magnify)
{
    if (swath_width <= 0 || datasize <= 0)
        return 0.0f;
    float perMetre = 1.0f / ((float)swath_width / (float)datasize);
    return magnify > 1 ? perMetre * magnify : perMetre;
}

std::vector<TraceSegment> zoom_trace(const float *alts, int pings, int firstPing, int nadir,
                                     int zoomHeight, int magnify, float pixelsPerMetre,
                                     bool port, const int *nadirs)
{
    auto track = [nadir, nadirs](int k) { return nadirs != nullptr ? nadirs[k] : nadir; };
    std::vector<TraceSegment> out;
    const int side = port ? 1 : -1;
    const int step = magnify > 1 ? magnify : 1;
    for (int y = 1, j = firstPing; y <= zoomHeight - magnify && j < pings - 1; y += step, j++) {
        if (j < 0)
            continue;
        int x1 = track(j) + side * trace_offset(pixelsPerMetre, alts[j]);
        int x2 = track(j + 1) + side * trace_offset(pixelsPerMetre, alts[j + 1]);
        out.push_back({x1, y, x2, y + magnify});
    }
    return out;
}
