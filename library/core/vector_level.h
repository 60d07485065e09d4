// The vector levels of the suite's inner loops (the instruction sets they
// may use): the centring runs, the normalisation rows, the axis search and
// the TIFF predictor. Each loop has a portable form and vector forms that
// give the same results to the bit; the caller names the level, and
// best_vector_level() is the widest one this processor has, found once per
// process. A loop without a form of its own for a level takes its widest
// form below it (the nearest rule has no AVX-512
// form, the predictor one SSE2 form for both vector levels). On another
// architecture or compiler only the portable forms are built.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__clang__)
#include <immintrin.h>
#else
// GCC 12's AVX-512 intrinsics start from deliberately undefined vectors and
// then warn that they may be used uninitialised (fixed in GCC 13).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#define CORE_VECTOR_LEVELS 1
#endif

namespace core {

enum class VectorLevel {
    portable,  // plain C++ only
    avx2,      // AVX2 (with SSE2)
    avx512,    // AVX-512 F, VL and BW: its 128- and 256-bit forms and 16-bit lanes
};

// Whether this processor can run `level` (the portable level always).
bool vector_level_available(VectorLevel level);

// The widest level this processor has.
VectorLevel best_vector_level();

// "portable", "AVX2" or "AVX-512".
const char* vector_level_name(VectorLevel level);

#if defined(CORE_VECTOR_LEVELS)
// Stores the low 16 bits of each of four 32-bit lanes: out[0 .. 4).
__attribute__((target("avx2"))) inline void store_low_words(std::uint16_t* out, __m128i lanes) {
    const __m128i low_words = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, low_words));
}
#endif

}  // namespace core
