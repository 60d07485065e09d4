// The vector paths of the suite's inner loops: the centring runs, the
// normalisation rows, the axis search and the TIFF predictor. Each loop has a
// portable form and vector forms that give the same results to the bit; the
// caller names the path, and best_vector_path() is the widest one this
// processor has, found once per process. A loop without a form of its own
// for a path takes its widest form below it (the nearest rule has no AVX-512
// form, the predictor one SSE2 form for both vector paths). On another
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
#define IMAGEFILE_VECTOR_PATH 1
#endif

namespace imagefile {

enum class VectorPath {
    portable,  // plain C++ only
    avx2,      // AVX2 (with SSE2)
    avx512,    // AVX-512 F, VL and BW: its 128- and 256-bit forms and 16-bit lanes
};

// Whether this processor can run `path` (the portable path always).
bool vector_path_available(VectorPath path);

// The widest path this processor has.
VectorPath best_vector_path();

// "portable", "AVX2" or "AVX-512".
const char* vector_path_name(VectorPath path);

#if defined(IMAGEFILE_VECTOR_PATH)
// Stores the low 16 bits of each of four 32-bit lanes: out[0 .. 4).
__attribute__((target("avx2"))) inline void store_low_words(std::uint16_t* out, __m128i lanes) {
    const __m128i low_words = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, low_words));
}
#endif

}  // namespace imagefile
