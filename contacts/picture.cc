// Grey pictures as PNG files: a contact's picture cut from the survey, and
// the viewer's colour-cell pictures as the greys they show.
#include "contacts/picture.h"

#include <algorithm>
#include <cerrno>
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
    const long long pings = layout.ping_count(file_size_bytes(fd));
    const int bytes = layout.bitsPerPixel == 16 ? 2 : 1;
    std::vector<unsigned char> raw((size_t)side * 2);
    unsigned char cells[side];
    for (int row = 0; row < side; row++) {
        const long long p = ping - side / 2 + row;
        if (p < 0 || p >= pings)
            continue;
        const long long n = layout.samples_in(p);
        const long long left = sample - side / 2;
        const long long first = std::max(0LL, left);
        const long long end = std::min(n, left + side);
        if (first >= end)
            continue;
        const int count = (int)(end - first);
        if (!read_exact(fd, raw.data(), (size_t)count * bytes,
                        layout.samples_at(p) + first * bytes)) {
            if (error)
                *error = std::string("the survey could not be read (") +
                         (errno ? std::strerror(errno) : "it ends early") + ")";
            return false;
        }
        if (bytes == 1) {
            grey_bytes(cells, raw.data(), count, 1);
        } else {
            // Each half of the ping with its own side's shift.
            const long long half = n / 2;
            const int firstShift = layout.first_half_shift(grey.portBitShift, grey.stbdBitShift);
            const int secondShift =
                layout.second_half_shift(grey.portBitShift, grey.stbdBitShift);
            const int inFirst = (int)std::clamp(half - first, 0LL, (long long)count);
            grey_words(cells, raw.data(), inFirst, 1, firstShift);
            grey_words(cells + inFirst, raw.data() + (size_t)inFirst * 2, count - inFirst, 1,
                       secondShift);
        }
        unsigned char *line = out->data() + (size_t)row * side + (first - left);
        for (int k = 0; k < count; k++)
            line[k] = grey_level(cells[k]);
    }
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
