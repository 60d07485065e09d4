#include "centring/centring.h"

#include <climits>

#include "centring/messages.h"
#include "core/failure.h"
#include "core/messages.h"

namespace centring {

void check_null(long long null, int bits) {
    if (null < 0 || null >= (1LL << bits)) core::fatal(message::bad_null_value);
}

void check_centred_size(const AxisWindow& window) {
    if (window.out_width > INT_MAX || window.out_height > INT_MAX ||
        !core::image_size_allowed(static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        core::fatal(core::message::memory_allocation_error);
}

void centre_rows(SamplingRule rule, const core::ImageView& input, int null, const AxisWindow& window,
                 const ColumnTerms& terms, std::int64_t first, std::int64_t last, std::uint16_t* out,
                 std::ptrdiff_t out_stride, core::VectorLevel level) {
    for (std::int64_t i = first; i < last; ++i)
        resample_row(rule, input, null, window, terms, i, out + i * out_stride, level);
}

}  // namespace centring
