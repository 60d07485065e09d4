// The horizontal predictor (Predictor 2) of TIFF strips.
#pragma once

#include <cstdint>

#include "core/vector_level.h"

namespace imagefile::tiff {

// Horizontal differencing (Predictor 2) undone in one row of `width`
// samples: from left to right, each sample becomes its sum with its restored
// left neighbour, modulo 2^bits (`mask` is 2^bits - 1). That is a prefix
// sum, which on the vector levels (SSE2, which every x86-64 has, serves them
// all) is taken eight samples at a time modulo 2^16 and masked afterwards:
// the same sums, since 2^bits divides 2^16. The portable level is the plain
// loop.
void undo_differencing(std::uint16_t* row, std::uint32_t width, std::uint16_t mask, core::VectorLevel vectors);

}  // namespace imagefile::tiff
