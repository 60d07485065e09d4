/*
 * Reports which vector levels the running processor supports, picks the widest once per process,
 * and gives each level a display name.
 */
#include "core/vector_level.h"

namespace core {

bool vector_level_available(VectorLevel level) {
    switch (level) {
        case VectorLevel::portable: return true;
#if defined(CORE_VECTOR_LEVELS)
        case VectorLevel::avx2: return __builtin_cpu_supports("avx2");
        case VectorLevel::avx512:
            // All three feature flags are required; AVX-512 F alone does not count.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512bw");
#else
        default: return false;
#endif
    }
    return false;
}

VectorLevel best_vector_level() {
    // As a function-local static, this probes the processor only on the first call, and its
    // initialisation is thread-safe.
    static const VectorLevel best = vector_level_available(VectorLevel::avx512) ? VectorLevel::avx512
                                    : vector_level_available(VectorLevel::avx2) ? VectorLevel::avx2
                                                                                : VectorLevel::portable;
    return best;
}

const char* vector_level_name(VectorLevel level) {
    switch (level) {
        case VectorLevel::portable: return "portable";
        case VectorLevel::avx2: return "AVX2";
        case VectorLevel::avx512: return "AVX-512";
    }
    return "unknown";
}

}  // namespace core
