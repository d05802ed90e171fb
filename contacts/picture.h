// Grey pictures as PNG files, without the toolkit: a contact's picture cut
// from the survey at full resolution, and any picture of the viewer's
// colour cells turned into the greys they show.
#ifndef QUORVIN_CONTACTS_PICTURE_H
#define QUORVIN_CONTACTS_PICTURE_H

#include <string>
#include <vector>

struct SurveyLayout;
struct GreySettings;

// Samples a side of a contact's picture.
constexpr int kContactPictureSide = 128;

// The picture of the contact at sample `sample` of ping `ping`: 128 x 128
// grey levels (0 black to 255 white), row by row, of pings ping - 64 to
// ping + 63 down and samples sample - 64 to sample + 63 across, at the
// file's full resolution. Each sample is the grey cell the screen shows it
// as (display/grey.h, the 16-bit shifts of `grey` by side) turned into the
// grey the ramp gives that cell; places with no sample (before the first
// or past the last ping, beyond either edge of a ping) are black. False
// with *error set when the survey cannot be read.
bool contact_picture(int fd, const SurveyLayout &layout, const GreySettings &grey,
                     long long ping, long long sample, std::vector<unsigned char> *out,
                     std::string *error);

// The PNG file of a width x height picture of 8-bit grey levels, row by
// row (8-bit greyscale, no interlace). False with *error set when libpng
// refuses (a size of 0 or past its limits).
bool encode_grey_png(const unsigned char *grey, int width, int height,
                     std::vector<unsigned char> *png, std::string *error);

// The grey level (0 to 255) a colour of 16-bit intensities shows as: its
// luma by the ITU-R BT.601 weights, exact for greys (the top byte of the
// intensity).
unsigned char grey_of_colour(unsigned short red, unsigned short green, unsigned short blue);

// Turns `count` colour cells into the grey levels they show through
// `levels`, the grey level (0 to 255) of every cell.
void cells_to_greys(const unsigned char *cells, size_t count, const unsigned char levels[256],
                    unsigned char *out);

// Writes `bytes` into the file at `path`: created (0666 before the umask)
// or emptied, written whole, synced. The file is opened before it is
// emptied and refused, untouched, when it is the survey open on surveyFd
// or that survey's undo journal (surveyPath). False with *error set
// otherwise too (a failed or short write included).
bool write_output_file(const std::string &path, const std::vector<unsigned char> &bytes,
                       int surveyFd, const std::string &surveyPath, std::string *error);

#endif
