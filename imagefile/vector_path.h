// The AVX2 (and, for the centring rows, AVX-512) paths of the suite's inner
// loops. Each is chosen at run time, where the processor has the extension,
// beside a plain loop that gives the same results to the bit; elsewhere
// (another architecture or compiler) only the plain loop is built.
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

#if defined(IMAGEFILE_VECTOR_PATH)
inline bool avx2_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// AVX-512 with the 128- and 256-bit forms of its instructions and 16-bit lanes (F, VL, BW).
inline bool avx512_available() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("avx512bw");
    return available;
}

// Stores the low 16 bits of each of four 32-bit lanes: out[0 .. 4).
__attribute__((target("avx2"))) inline void store_low_words(std::uint16_t* out, __m128i lanes) {
    const __m128i low_words = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, low_words));
}
#else
inline bool avx2_available() { return false; }
inline bool avx512_available() { return false; }
#endif

}  // namespace imagefile
