// The per-pixel arithmetic of transmap and projmap: the value of a pixel
// from its dark, incident and sample levels, and its quantised sample. The
// caller names the value as a template argument: `MapValue::transmittance`,
// 1 / ((i - d) / (t - d)), or `MapValue::projection`, ln((i - d) / (t - d)).
//
// The row functions take a whole row at a time; on a vector level
// (core/vector_level.h; AVX2, which the AVX-512 level uses too) they work
// on four pixels per step with the same operations in the same order as the
// one-pixel functions (the logarithm stays the standard library's, one call
// per pixel), so the results are the same to the bit on every level. The one
// shortcut, transmap's range taken from its extreme ratios, gives the same
// bits too (pixel_values.cpp says why).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/vector_level.h"

namespace normalise {

enum class MapValue {
    transmittance,  // (t - d) / (i - d), as 1 / ratio
    projection,     // ln((i - d) / (t - d))
};

constexpr double no_value = std::numeric_limits<double>::infinity();  // a pixel without a value

struct Range {
    double min = no_value;   // smallest valid value
    double max = -no_value;  // largest valid value
};

// Widens `range` by a valid value (a NaN leaves it as it is); a pixel
// without a value (no_value) must not be given.
inline void widen_range(Range& range, double value) {
    if (value < range.min) range.min = value;
    if (value > range.max) range.max = value;
}

struct Quantisation {
    double v0 = 0;        // value of sample 0
    double dv = 0;        // value step per sample unit
    double vmax = 0;      // values above it saturate
    unsigned maxval = 0;  // 2^BPS - 1
};

// The value of a pixel from its ratio (i - d) / (t - d).
template <MapValue Value>
inline double pixel_value(double ratio) {
    if constexpr (Value == MapValue::projection)
        return std::log(ratio);
    else
        return 1 / ratio;
}

// The value of a pixel from its dark, incident and sample levels, integers
// or doubles (the means of several images): a value only where the dark
// level lies below both others, no_value elsewhere (a NaN level included).
// The differences are exact on both (whole numbers far below 2^53), so
// integer and double levels of the same numbers give the same bits.
template <MapValue Value, class Level>
inline double map_value(Level d, Level i, Level t) {
    if (!(i > d && t > d)) return no_value;
    return pixel_value<Value>(static_cast<double>(i - d) / static_cast<double>(t - d));
}

// What the value image keeps of a pixel until it is quantised: its slot.
// projmap keeps the value itself (8 bytes), so that each logarithm is taken
// once. transmap keeps i - d and t - d (two 16-bit words, i - d being 0 for a
// pixel without a value) and divides again when it quantises: the same value
// to the bit, from half the memory.
template <MapValue Value>
constexpr std::size_t slot_size = Value == MapValue::projection ? 8 : 4;

// `above_dark` is i - d, or 0 for a pixel without a value; `sample_above_dark` t - d.
template <MapValue Value>
inline void store_slot(unsigned char* slot, int above_dark, int sample_above_dark, double value) {
    if constexpr (Value == MapValue::projection) {
        std::memcpy(slot, &value, sizeof value);
    } else {
        std::uint16_t words[2] = {static_cast<std::uint16_t>(above_dark),
                                  static_cast<std::uint16_t>(sample_above_dark)};
        std::memcpy(slot, words, sizeof words);
    }
}

template <MapValue Value>
inline double slot_value(const unsigned char* slot) {
    if constexpr (Value == MapValue::projection) {
        double value;
        std::memcpy(&value, slot, sizeof value);
        return value;
    } else {
        std::uint16_t words[2];
        std::memcpy(words, slot, sizeof words);
        if (words[0] == 0) return no_value;
        return pixel_value<Value>(static_cast<double>(words[0]) / static_cast<double>(words[1]));
    }
}

// The value of one pixel into its slot, the range widened by it.
template <MapValue Value>
inline void take_value(int d, int i, int t, unsigned char* slot, Range& range) {
    double value = map_value<Value>(d, i, t);
    bool valid = value != no_value;
    if (valid) widen_range(range, value);
    store_slot<Value>(slot, valid ? i - d : 0, t - d, value);
}

// take_value for `width` pixels whose levels are at hand as little-endian
// 16-bit words; the slots go to row[0 .. slot_size x width).
template <MapValue Value>
void take_row(const unsigned char* d, const unsigned char* i, const unsigned char* t, std::size_t width,
              unsigned char* row, Range& range, core::VectorLevel level = core::best_vector_level());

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

// The maps' two scales, for 1 to 16 bits per sample (maxval = 2^bits - 1):
// automatic, the range filling the samples (min is sample 0, max maxval), or
// given, sample s standing for v0 + s * dv (dv > 0) and values above
// v0 + maxval * dv saturating.
inline Quantisation automatic_quantisation(const Range& range, unsigned bits) {
    Quantisation q;
    q.maxval = (1u << bits) - 1;
    q.v0 = range.min;
    q.dv = (range.max - range.min) / q.maxval;
    q.vmax = range.max;
    return q;
}

inline Quantisation given_quantisation(double v0, double dv, unsigned bits) {
    Quantisation q;
    q.maxval = (1u << bits) - 1;
    q.dv = dv;
    q.v0 = v0;
    q.vmax = q.maxval * q.dv + q.v0;
    return q;
}

// Quantises the `width` slots of `row` in place: sample x goes to bytes 2x
// and 2x + 1, which belong to slots already taken.
template <MapValue Value>
void quantise_row(unsigned char* row, std::size_t width, const Quantisation& q,
                  core::VectorLevel level = core::best_vector_level());

}  // namespace normalise
