// Tests that run a loop on every vector path: the fixture skips, with its
// reason, a path that this processor does not have.
//
//   class RunPaths : public testing_support::VectorPathTest {};
//   TEST_P(RunPaths, AgreeWithThePortableRule) { ... GetParam() ... }
//   INSTANTIATE_TEST_SUITE_P(Sampling, RunPaths, testing_support::all_vector_paths(),
//                            testing_support::vector_path_param_name);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imagefile/vector_path.h"

namespace testing_support {

class VectorPathTest : public testing::TestWithParam<imagefile::VectorPath> {
   protected:
    void SetUp() override {
        if (!imagefile::vector_path_available(GetParam()))
            GTEST_SKIP() << imagefile::vector_path_name(GetParam()) << " is not on this processor";
    }
};

inline auto all_vector_paths() {
    return testing::Values(imagefile::VectorPath::portable, imagefile::VectorPath::avx2,
                           imagefile::VectorPath::avx512);
}

// The vector paths only, for tests that hold them to the portable one.
inline auto wide_vector_paths() {
    return testing::Values(imagefile::VectorPath::avx2, imagefile::VectorPath::avx512);
}

inline std::string vector_path_param_name(const testing::TestParamInfo<imagefile::VectorPath>& info) {
    switch (info.param) {
        case imagefile::VectorPath::portable: return "portable";
        case imagefile::VectorPath::avx2: return "AVX2";
        case imagefile::VectorPath::avx512: return "AVX512";
    }
    return "unknown";
}

}  // namespace testing_support
