// The library's failures as a test sees them.
//
//   EXPECT_EQ(failure_of([&] { imagefile::read_tiff_info(...); }).line(), "a.tif : bad magic number.\n");
#pragma once

#include <string>

#include "core/failure.h"

namespace testing_support {

// The failure that `action` throws; a failure with the message "(no
// failure)" when it returns.
template <class Action>
core::Failure failure_of(Action&& action) {
    try {
        action();
    } catch (const core::Failure& failure) {
        return failure;
    }
    return core::Failure(core::FailureKind::file, std::nullopt, std::nullopt, "(no failure)");
}

}  // namespace testing_support
