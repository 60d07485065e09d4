/*
 * Reports which vector paths this processor can run, picks the widest one once per process and
 * names each path for messages. Availability is a run-time feature test when the vector forms are
 * built; otherwise every path but the portable one is unavailable.
 */
#include "imagefile/vector_path.h"

namespace imagefile {

bool vector_path_available(VectorPath path) {
    switch (path) {
        case VectorPath::portable: return true;
#if defined(IMAGEFILE_VECTOR_PATH)
        case VectorPath::avx2: return __builtin_cpu_supports("avx2");
        case VectorPath::avx512:
            // AVX-512 counts only when all three of F, VL and BW are present.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512bw");
#else
        default: return false;
#endif
    }
    return false;
}

VectorPath best_vector_path() {
    // A function-local static is initialised once, on the first call.
    static const VectorPath best = vector_path_available(VectorPath::avx512) ? VectorPath::avx512
                                   : vector_path_available(VectorPath::avx2) ? VectorPath::avx2
                                                                             : VectorPath::portable;
    return best;
}

const char* vector_path_name(VectorPath path) {
    switch (path) {
        case VectorPath::portable: return "portable";
        case VectorPath::avx2: return "AVX2";
        case VectorPath::avx512: return "AVX-512";
    }
    return "unknown";
}

}  // namespace imagefile
