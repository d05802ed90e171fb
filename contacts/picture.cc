// Grey pictures as PNG files: a contact's picture cut from the survey, and
// the viewer's colour-cell pictures as the greys they show.
#include "contacts/picture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "display/grey.h"
#include "io/exactIo.h"
#include "sonarfile/layout.h"
#include "sonarfile/records.h"
#include "undo/protect.h"
#include "zoom/zoomdata.h"

namespace {

// libpng hands its output here, block by block.
void append_png(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng reports a refusal by long jump; its words are kept for the user.
struct PngFailure {
    jmp_buf jump;
    char words[200];
};

void png_failed(png_structp png, png_const_charp message)
{
    auto *f = static_cast<PngFailure *>(png_get_error_ptr(png));
    std::snprintf(f->words, sizeof f->words, "%s", message ? message : "unknown error");
    longjmp(f->jump, 1);
}

void png_warned(png_structp, png_const_charp) {}

// The PNG writing proper, with nothing in its frame for a long jump to
// skip the destruction of.
bool encode(const unsigned char *grey, int width, int height, std::vector<unsigned char> *png,
            PngFailure *failure)
{
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, png_failed,
                                            png_warned);
    if (p == nullptr) {
        std::snprintf(failure->words, sizeof failure->words, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(p);
    if (info == nullptr || setjmp(failure->jump)) {
        png_destroy_write_struct(&p, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(p, png, append_png, flush_nothing);
    png_set_IHDR(p, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (int y = 0; y < height; y++)
        png_write_row(p, const_cast<png_bytep>(grey + (size_t)y * (size_t)width));
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return true;
}

}  // namespace

bool encode_grey_png(const unsigned char *grey, int width, int height,
                     std::vector<unsigned char> *png, std::string *error)
{
    png->clear();
    if (width <= 0 || height <= 0) {
        if (error)
            *error = "a picture of no pixels cannot be written";
        return false;
    }
    PngFailure failure;
    failure.words[0] = '\0';
    if (!encode(grey, width, height, png, &failure)) {
        if (error)
            *error = std::string("the PNG picture could not be made (") + failure.words + ")";
        png->clear();
        return false;
    }
    return true;
}

unsigned char grey_of_colour(unsigned short red, unsigned short green, unsigned short blue)
{
    unsigned long luma = (299UL * red + 587UL * green + 114UL * blue + 500UL) / 1000UL;
    return (unsigned char)(luma >> 8);
}

void cells_to_greys(const unsigned char *cells, size_t count, const unsigned char levels[256],
                    unsigned char *out)
{
    for (size_t k = 0; k < count; k++)
        out[k] = levels[cells[k]];
}

bool contact_picture(int fd, const SurveyLayout &layout, const GreySettings &grey,
                     long long ping, long long sample, std::vector<unsigned char> *out,
                     std::string *error)
{
    constexpr int side = kContactPictureSide;
    out->assign((size_t)side * side, 0);
    // The picture is a zoom rectangle of 128 x 128 samples around the
    // contact, made by the zoom's own reading: each side of a ping where
    // it lies, grey by the screen's rule. The rows before ping 0 are no
    // rectangle's: they stay black.
    const long long top = ping - side / 2;
    const int skipped = (int)std::clamp(-top, 0LL, (long long)side);
    if (skipped == side)
        return true;
    ZoomGeometry g;
    g.width = side;
    g.height = side - skipped;
    g.x0 = (int)std::clamp(sample - side / 2, (long long)INT_MIN / 2, (long long)INT_MAX / 2);
    g.firstPing = top + skipped;
    GreySettings show = grey;
    show.black = 0;  // a cell below the ramp, black in the picture
    std::vector<unsigned char> cells((size_t)side * g.height);
    if (build_zoom_image(fd, layout, show, g, cells.data()) != 0) {
        if (error)
            *error = std::string("the survey could not be read (") +
                     (errno ? std::strerror(errno) : "it ends early") + ")";
        return false;
    }
    unsigned char *at = out->data() + (size_t)skipped * side;
    for (size_t k = 0; k < cells.size(); k++)
        at[k] = grey_level(cells[k]);
    return true;
}

bool write_output_file(const std::string &path, const std::vector<unsigned char> &bytes,
                       int surveyFd, const std::string &surveyPath, std::string *error)
{
    auto fail = [&](const std::string &what, int err) {
        if (error)
            *error = what + " " + path + " (" + std::strerror(err ? err : EIO) + ")";
        return false;
    };
    // Opened without emptying it first: when it proves to be the survey or
    // its journal (under any name or link), nothing of it was touched.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail("could not make", errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return fail("could not look at", err);
    }
    const Protected what = protected_file(st, surveyFd, surveyPath);
    if (what != Protected::Free) {
        close(fd);
        if (error)
            *error = path + (what == Protected::Survey
                                 ? " is the open survey: writing there would destroy it"
                                 : " is the undo journal of the open survey: writing there would "
                                   "lose the only way to take back its edits");
        return false;
    }
    bool ok = (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0) &&
              write_all(fd, bytes.data(), bytes.size()) && (!S_ISREG(st.st_mode) || fsync(fd) == 0);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return fail("could not write", err);
    return true;
}
