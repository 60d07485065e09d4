// The texts of axis centring (core/messages.h says how a message is kept).
#pragma once

#include "core/messages.h"

namespace centring::message {

using core::Message;
using enum core::FailureKind;

inline constexpr Message bad_null_value{"bad null value.", value};
inline constexpr Message bad_rotation_axis{"bad rotation axis.", value};

}  // namespace centring::message
