// The grey rule: which of the 64 grey cells (192 to 255) a sample shows
// as, for one sample and for runs of them. The screen reader and the zoom
// both use these; the runs go through the vector registers of processors
// with AVX2 or AVX-512, chosen at the first call, and come out the same as
// one sample at a time.
#ifndef QUORVIN_DISPLAY_GREY_H
#define QUORVIN_DISPLAY_GREY_H

// Grey cell of an 8-bit sample v: 192 + v x 63 / 255.
inline unsigned char grey_of_byte(unsigned v)
{
    return (unsigned char)(192 + v * 63 / 255);
}

// The grey level (0 black to 255 white) the colour table's ramp gives
// grey cell `cell` (192 to 255) before any Flip Grey Scale: 4 x (cell -
// 192), cell 255 full white.
inline unsigned char grey_level(int cell)
{
    return (unsigned char)(cell >= 255 ? 255 : cell <= 192 ? 0 : 4 * (cell - 192));
}

// The same for a run of bytes, as the reader computes it: `count` cells
// from bytes `stride` apart. Reads no byte after the last sample.
void grey_bytes(unsigned char *out, const unsigned char *samples, int count, int stride);

// The forms grey_bytes can take: one sample at a time, or (strides 1 and
// 2) many at a time in the vector registers of the processor's AVX2 or
// AVX-512 (byte and word) instructions. grey_bytes uses the fastest
// available; grey_bytes_on runs a given one, for comparing them, and does
// nothing when the processor lacks it.
enum class GreyPath { Plain, Avx2, Avx512 };
bool grey_path_available(GreyPath path);
void grey_bytes_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int stride);

// Grey cell of a 16-bit sample: its low 15 bits shifted right by `shift`
// (0 to 16), held at 255, then mapped as a byte.
inline unsigned char grey_of_word(unsigned raw, int shift)
{
    unsigned u = (raw & 0x7FFFu) >> shift;
    return grey_of_byte(u > 255 ? 255 : u);
}

// The same for a run of little-endian 16-bit samples, as the reader
// computes it: `count` cells from samples `step` samples apart, each with
// the same `shift`. Reads no byte after the last sample.
void grey_words(unsigned char *out, const unsigned char *samples, int count, int step, int shift);

// grey_words in a given form (see GreyPath; the vector forms take any
// step), for comparing them; does nothing when the processor lacks it.
void grey_words_on(GreyPath path, unsigned char *out, const unsigned char *samples, int count,
                   int step, int shift);

// How samples are shown: the right shifts of 16-bit samples of the port
// and starboard sides (0 to 16), and the pixel value of places with no
// sample behind them (the bands beside the data, rows past the file's end).
struct GreySettings {
    int portBitShift = 0;
    int stbdBitShift = 0;
    unsigned char black = 0;
};

#endif
