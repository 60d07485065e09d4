// The texts of the programs' command lines and outputs (core/messages.h
// says how a message is kept).
#pragma once

#include "core/messages.h"

namespace programs::message {

using core::Message;
using enum core::FailureKind;

// Any program.
inline constexpr Message output_not_written{"output not written.", file};

// HiPic outputs.
inline constexpr Message can_not_create_new_file{"can not create new file.", file};
inline constexpr Message comment_memory_allocation_error{"comment memory allocation error.", memory};

// The centring programs: the stack list and the output size.
inline constexpr Message too_long_path_names{"too long path name(s).", value};
inline constexpr Message no_path_name{"no path name.", value};
inline constexpr Message too_large_output_image{"too large output image.", value};
inline constexpr Message output_is_another_input{"output is an input of another line.", value};
inline constexpr Message output_named_twice{"output named on two lines.", value};

}  // namespace programs::message
