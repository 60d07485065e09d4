// Tests that run a loop on every vector level: the fixture skips, with its
// reason, a path that this processor does not have.
//
//   class RunPaths : public testing_support::VectorLevelTest {};
//   TEST_P(RunPaths, AgreeWithThePortableRule) { ... GetParam() ... }
//   INSTANTIATE_TEST_SUITE_P(Sampling, RunPaths, testing_support::all_vector_levels(),
//                            testing_support::vector_level_param_name);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/vector_level.h"

namespace testing_support {

class VectorLevelTest : public testing::TestWithParam<core::VectorLevel> {
   protected:
    void SetUp() override {
        if (!core::vector_level_available(GetParam()))
            GTEST_SKIP() << core::vector_level_name(GetParam()) << " is not on this processor";
    }
};

inline auto all_vector_levels() {
    return testing::Values(core::VectorLevel::portable, core::VectorLevel::avx2, core::VectorLevel::avx512);
}

// The vector levels only, for tests that hold them to the portable one.
inline auto wide_vector_levels() { return testing::Values(core::VectorLevel::avx2, core::VectorLevel::avx512); }

inline std::string vector_level_param_name(const testing::TestParamInfo<core::VectorLevel>& info) {
    switch (info.param) {
        case core::VectorLevel::portable: return "portable";
        case core::VectorLevel::avx2: return "AVX2";
        case core::VectorLevel::avx512: return "AVX512";
    }
    return "unknown";
}

}  // namespace testing_support
