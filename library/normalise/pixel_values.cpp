/*
 * Picks the path of each row function and instantiates both for the two map values. take_row lets
 * the AVX2 code take the row's whole four-pixel steps, has take_logs turn projmap's stored ratios
 * into logarithms, then takes any pixels left one at a time. quantise_row gives the whole row to
 * the AVX2 quantiser, which finishes its own tail, or else quantises every pixel one by one.
 */
#include "normalise/pixel_values.h"

#include "core/vector_level.h"
#include "normalise/pixel_rows.h"

namespace normalise {

using namespace rows;

template <MapValue Value>
void take_row(const unsigned char* d, const unsigned char* i, const unsigned char* t, std::size_t width,
              unsigned char* row, Range& range, [[maybe_unused]] core::VectorLevel level) {
    std::size_t x = 0;
#if defined(CORE_VECTOR_LEVELS)
    if (level != core::VectorLevel::portable) {
        // Returns a multiple of 4 no larger than width, for example 8 for width 10, so take_pixels
        // below does pixels 8 and 9.
        x = take_row_avx2<Value>(d, i, t, width, row, range);
        // The projection step stored only ratios, so the first x slots get their logarithms and
        // widen the range here.
        if constexpr (Value == MapValue::projection) take_logs(row, x, range);
    }
#endif
    // On the portable level, or a build without vector levels, x stays 0 and every pixel goes
    // through the one-pixel rule.
    take_pixels<Value>(d, i, t, x, width, row, range);
}

template <MapValue Value>
void quantise_row(unsigned char* row, std::size_t width, const Quantisation& q,
                  [[maybe_unused]] core::VectorLevel level) {
#if defined(CORE_VECTOR_LEVELS)
    if (level != core::VectorLevel::portable) {
        quantise_row_avx2<Value>(row, width, q);
        // Returning is needed: the AVX2 quantiser has already written samples over the slots, so
        // quantising again would read samples as slots.
        return;
    }
#endif
    quantise_pixels<Value>(row, 0, width, q);
}

template void take_row<MapValue::transmittance>(const unsigned char*, const unsigned char*, const unsigned char*,
                                                std::size_t, unsigned char*, Range&, core::VectorLevel);
template void take_row<MapValue::projection>(const unsigned char*, const unsigned char*, const unsigned char*,
                                             std::size_t, unsigned char*, Range&, core::VectorLevel);
template void quantise_row<MapValue::transmittance>(unsigned char*, std::size_t, const Quantisation&,
                                                    core::VectorLevel);
template void quantise_row<MapValue::projection>(unsigned char*, std::size_t, const Quantisation&,
                                                 core::VectorLevel);

}  // namespace normalise
