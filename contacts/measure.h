// The pieces of a contact's measuring that its tests and the viewer share:
// where a sample lies on the screen's scale and how far apart two
// positions are along the ground.
#ifndef QUORVIN_CONTACTS_MEASURE_H
#define QUORVIN_CONTACTS_MEASURE_H

struct SurveyLayout;

// The screen's reducer for the layout: samples a ping over 512, rounded up
// (1 for a layout of no samples).
int contact_reducer(const SurveyLayout &layout);

// The screen column sample `sample` of a ping would show in, as a real
// number: pad + sample / reducer, with the screen's band width pad. The
// samples the screen shows fall on whole columns.
double contact_screen_column(const SurveyLayout &layout, long long sample);

// Metres a screen column covers across the track, by the read-out's rule
// (telemetry/readout.h); 0 without a swath width.
double contact_metres_per_column(const SurveyLayout &layout);

// Metres along the ground between two positions (degrees): the geodesic
// of PROJ on the ellipsoid the read-out's positions of the file type are
// on (WGS84 for XTF, else Clarke 1866 as the TALVEN read-out has it).
double along_track_distance(int fileType, double lat1, double lon1, double lat2, double lon2);

#endif
