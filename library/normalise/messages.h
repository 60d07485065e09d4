// The texts of the normalisation maps (core/messages.h says how a message
// is kept).
#pragma once

#include "core/messages.h"

namespace normalise::message {

using core::Message;
using enum core::FailureKind;

inline constexpr Message no_meaningful_intensity_data{"no meaningful intensity data.", value};
inline constexpr Message bad_bits_per_sample_bps{"bad bits per sample (BPS).", value};
inline constexpr Message bad_value_step{"bad value step.", value};

}  // namespace normalise::message
