// Picking the across-track position of a feature in the zoom window,
// without the toolkit: where a pointer position lies in the file, and the
// texts the picking shows.
#ifndef QUORVIN_FEATURES_PICK_H
#define QUORVIN_FEATURES_PICK_H

#include <string>

// Main-screen column under zoom-window column x: the zoom image shows the
// screen rectangle from column base_x on, every screen column as `reducer`
// samples, each magnified `magnify` times. x / (magnify x reducer) + base_x.
int pick_screen_column(int x, int magnify, int reducer, int base_x);

// Sample of the ping (from its first sample) behind main-screen column c:
// (c - pad) x reducer, pad being the black columns left of the data band.
// Negative in the left margin.
int pick_sample(int c, int pad, int reducer);

// Data number of a grey cell of the ramp: trunc((pixel - 192) / 63 x 255);
// negative for cells below the ramp (the black margins).
int pick_data_number(int pixel);

// The read-out drawn at the foot of the zoom window while picking:
// "X = 208  Y = 012 DN = 255 Range =  20.0", with the sample, the zoom
// row y, the data number of `pixel`, and the distance of column c from the
// track (column 256) at metersPerPix metres a screen column.
std::string pick_readout(int sample, int y, int pixel, double metersPerPix, int c);

// The question of the confirmation dialog for a pick at sample
// pixLocation on a pixel pixVal grey levels up the ramp (0 to 63).
std::string removal_question(int pixLocation, int pixVal);

#endif
