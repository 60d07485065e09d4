// The row functions' paths (pixel_values.h), each in a file of its own: the
// one-pixel loops (here, as the vector level finishes its rows with them) and
// the AVX2 level (pixel_values_avx2.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/vector_level.h"
#include "normalise/pixel_values.h"

namespace normalise::rows {

// One-pixel rules over a stretch of a row.
template <MapValue Value>
inline void take_pixels(const unsigned char* d, const unsigned char* i, const unsigned char* t, std::size_t begin,
                        std::size_t end, unsigned char* row, Range& range) {
    for (std::size_t x = begin; x < end; ++x)
        take_value<Value>(d[2 * x] | d[2 * x + 1] << 8, i[2 * x] | i[2 * x + 1] << 8, t[2 * x] | t[2 * x + 1] << 8,
                          row + x * slot_size<Value>, range);
}

template <MapValue Value>
inline void quantise_pixels(unsigned char* row, std::size_t begin, std::size_t end, const Quantisation& q) {
    for (std::size_t x = begin; x < end; ++x) {
        std::uint16_t sample = quantise(slot_value<Value>(row + x * slot_size<Value>), q);
        std::memcpy(row + x * sizeof sample, &sample, sizeof sample);
    }
}

#if defined(CORE_VECTOR_LEVELS)
// Four pixels per step, up to the last whole step; returns how many pixels
// were taken (pixel_values_avx2.cpp says how).
template <MapValue Value>
__attribute__((target("avx2"))) std::size_t take_row_avx2(const unsigned char* d, const unsigned char* i,
                                                          const unsigned char* t, std::size_t width,
                                                          unsigned char* row, Range& range);

// Projection values of the first `count` pixels of a row that holds their
// ratios, the range widened by them.
void take_logs(unsigned char* row, std::size_t count, Range& range);

// quantise() on four values at once, the row's last few one by one.
template <MapValue Value>
__attribute__((target("avx2"))) void quantise_row_avx2(unsigned char* row, std::size_t width,
                                                       const Quantisation& q);
#endif

}  // namespace normalise::rows
