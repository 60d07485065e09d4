// The texts of the axis search (core/messages.h says how a message is kept).
#pragma once

#include "core/messages.h"

namespace axisfit::message {

using core::Message;
using enum core::FailureKind;

inline constexpr Message bad_image_area{"bad image area.", value};
inline constexpr Message no_normal_data{"no normal data.", value};

// The axis finder (axisfit/find_axis.h).
inline constexpr Message bad_max_step{"bad max-step (a number, 0 or more).", value};
inline constexpr Message no_axis_compares_specimen{"no axis compares the specimen.", value};

}  // namespace axisfit::message
