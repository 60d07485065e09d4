// The per-pixel arithmetic of transmap and projmap: the value of a pixel
// from its dark, incident and sample levels, and its quantised sample.
// Compiled once per program: with PROJECTION_VALUE the value is the
// projection value ln((i - d) / (t - d)), without it the transmittance
// 1 / ((i - d) / (t - d)).
//
// The row functions take a whole row at a time; where the processor has
// AVX2 (and `RowPath::fastest` is asked for) they work on four pixels per
// step with the same operations in the same order as the one-pixel functions
// (the logarithm stays the standard library's, one call per pixel), so the
// results are the same to the bit; tests/pixel_values_test.cpp holds both
// paths to the one-pixel rules.
// The one shortcut, transmap's range taken from its extreme ratios, gives
// the same bits too (pixel_values.cpp says why).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace normalise {

constexpr double no_value = std::numeric_limits<double>::infinity();  // a pixel without a value

struct Range {
    double min = no_value;   // smallest valid value
    double max = -no_value;  // largest valid value
};

struct Quantisation {
    double v0 = 0;        // value of sample 0
    double dv = 0;        // value step per sample unit
    double vmax = 0;      // values above it saturate
    unsigned maxval = 0;  // 2^BPS - 1
};

// ratio = (i - d) / (t - d)
#ifdef PROJECTION_VALUE
inline double pixel_value(double ratio) { return std::log(ratio); }
#else
inline double pixel_value(double ratio) { return 1 / ratio; }
#endif

// What the value image keeps of a pixel until it is quantised: its slot.
// projmap keeps the value itself (8 bytes), so that each logarithm is taken
// once. transmap keeps i - d and t - d (two 16-bit words, i - d being 0 for a
// pixel without a value) and divides again when it quantises: the same value
// to the bit, from half the memory.
#ifdef PROJECTION_VALUE
constexpr std::size_t slot_size = 8;

inline void store_slot(unsigned char* slot, int, int, double value) { std::memcpy(slot, &value, slot_size); }

inline double slot_value(const unsigned char* slot) {
    double value;
    std::memcpy(&value, slot, slot_size);
    return value;
}
#else
constexpr std::size_t slot_size = 4;

// `above_dark` is i - d, or 0 for a pixel without a value; `sample_above_dark` t - d.
inline void store_slot(unsigned char* slot, int above_dark, int sample_above_dark, double) {
    std::uint16_t words[2] = {static_cast<std::uint16_t>(above_dark),
                              static_cast<std::uint16_t>(sample_above_dark)};
    std::memcpy(slot, words, slot_size);
}

inline double slot_value(const unsigned char* slot) {
    std::uint16_t words[2];
    std::memcpy(words, slot, slot_size);
    if (words[0] == 0) return no_value;
    return pixel_value(static_cast<double>(words[0]) / static_cast<double>(words[1]));
}
#endif

// The value of one pixel into its slot, the range widened by it.
inline void take_value(int d, int i, int t, unsigned char* slot, Range& range) {
    double value = no_value;
    bool valid = i > d && t > d;
    if (valid) {
        double ratio = static_cast<double>(i - d) / static_cast<double>(t - d);
        value = pixel_value(ratio);
        if (value < range.min) range.min = value;
        if (value > range.max) range.max = value;
    }
    store_slot(slot, valid ? i - d : 0, t - d, value);
}

enum class RowPath {
    fastest,   // vector instructions where the processor has them
    portable,  // the one-pixel functions only (the results are the same)
};

// take_value for `width` pixels whose levels are at hand as little-endian
// 16-bit words; the slots go to row[0 .. slot_size x width).
void take_row(const unsigned char* d, const unsigned char* i, const unsigned char* t, std::size_t width,
              unsigned char* row, Range& range, RowPath path = RowPath::fastest);

// A given v0 or dv may be infinite or NaN, which makes the level NaN; such a
// pixel becomes 0 like a pixel without a value. Rounding at the top of the
// range can give maxval + 1; that saturates like any value above vmax. The
// level is floor(x) for x = (value - v0) / dv + 0.5, which is never below
// 0.5 here: below maxval + 1 the floor is the truncation, above it the
// level saturates, and a NaN x fails both tests.
inline std::uint16_t quantise(double value, const Quantisation& q) {
    if (value == no_value || value < q.v0) return 0;
    if (value > q.vmax) return static_cast<std::uint16_t>(q.maxval);
    double x = (value - q.v0) / q.dv + 0.5;
    if (x < q.maxval + 1.0) return x >= 0 ? static_cast<std::uint16_t>(static_cast<int>(x)) : 0;
    return x >= q.maxval + 1.0 ? static_cast<std::uint16_t>(q.maxval) : 0;
}

// Quantises the `width` slots of `row` in place: sample x goes to bytes 2x
// and 2x + 1, which belong to slots already taken.
void quantise_row(unsigned char* row, std::size_t width, const Quantisation& q, RowPath path = RowPath::fastest);

}  // namespace normalise
