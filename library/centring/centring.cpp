#include "centring/centring.h"

#include <climits>

#include "imagefile/failure.h"
#include "imagefile/messages.h"

namespace centring {

void check_null(long long null, int bits) {
    if (null < 0 || null >= (1LL << bits)) imagefile::fatal(imagefile::message::bad_null_value);
}

void check_centred_size(const AxisWindow& window) {
    if (window.out_width > INT_MAX || window.out_height > INT_MAX ||
        !imagefile::image_size_allowed(static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        imagefile::fatal(imagefile::message::memory_allocation_error);
}

void centre_rows(SamplingRule rule, const imagefile::ImageView& input, int null, const AxisWindow& window,
                 const ColumnTerms& terms, std::int64_t first, std::int64_t last, std::uint16_t* out,
                 std::ptrdiff_t out_stride, imagefile::VectorPath path) {
    for (std::int64_t i = first; i < last; ++i)
        resample_row(rule, input, null, window, terms, i, out + i * out_stride, path);
}

}  // namespace centring
