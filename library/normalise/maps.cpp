/*
 * Checks and formats intensity ranges, settles the quantisation for a bit depth, and turns dark,
 * flat and level triples into values through map_value, then quantises them. A range comes from
 * value_range; plan_quantisation uses a given scale when there is one, else derives one from the
 * range. The instantiations at the end fix the sample and output types built here.
 */
#include "normalise/maps.h"

#include <cstdio>

#include "core/failure.h"
#include "normalise/messages.h"

namespace normalise {

void check_range(const Range& range) {
    // The negated test also fails when a bound is NaN, and equal bounds fail too.
    if (!(range.min < range.max)) core::fatal(message::no_meaningful_intensity_data);
}

std::string range_text(const Range& range) {
    const char* format = "%lf\t%lf";
    // The first call only measures. The second writes size() + 1 bytes, the last being the NUL
    // that std::string keeps after its characters. For example, 0 and 1 give "0.000000\t1.000000",
    // 17 characters.
    int length = std::snprintf(nullptr, 0, format, range.min, range.max);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, range.min, range.max);
    return text;
}

unsigned map_bits(long bits) {
    // Depths 1 to 16 inclusive pass, and the long is narrowed only after the check.
    if (bits < 1 || bits > 16) core::fatal(message::bad_bits_per_sample_bps);
    return static_cast<unsigned>(bits);
}

Quantisation plan_quantisation(const Range& range, long bits, const std::optional<Scale>& scale) {
    const unsigned depth = map_bits(bits);
    if (!scale) return automatic_quantisation(range, depth);
    // The negated test also refuses a NaN step, not only zero or a negative one.
    if (!(scale->dv > 0)) core::fatal(message::bad_value_step);
    return given_quantisation(scale->v0, scale->dv, depth);
}

Range value_range(const double* values, std::size_t count) {
    Range range;
    for (std::size_t k = 0; k < count; ++k)
        if (values[k] != no_value) widen_range(range, values[k]);
    return range;
}

template <class Sample>
void quantise_values(const double* values, std::size_t count, const Quantisation& q, Sample* out) {
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<Sample>(quantise(values[k], q));
}

template <MapValue Value, class Out>
bool map_rows(const double* dark, const double* flat, const core::ImageView& image, int first, int last, Out* out,
              std::ptrdiff_t out_stride) {
    // Dark and flat are packed with the image width as their row stride, while the output uses
    // out_stride. Rows first to last - 1 are mapped; with width 4, row 2 starts at index 8.
    const auto width = static_cast<std::size_t>(image.width);
    bool any_value = false;
    for (int y = first; y < last; ++y) {
        const std::size_t start = static_cast<std::size_t>(y) * width;
        const std::uint16_t* levels = image.row(y);
        Out* values = out + static_cast<std::ptrdiff_t>(y) * out_stride;
        for (std::size_t x = 0; x < width; ++x) {
            double value = map_value<Value, double>(dark[start + x], flat[start + x], levels[x]);
            // Once a value is found, the result stays true; it tells whether any mapped value
            // differs from no_value.
            any_value = any_value || value != no_value;
            values[x] = static_cast<Out>(value);
        }
    }
    return any_value;
}

template void quantise_values<std::uint8_t>(const double*, std::size_t, const Quantisation&, std::uint8_t*);
template void quantise_values<std::uint16_t>(const double*, std::size_t, const Quantisation&, std::uint16_t*);
template bool map_rows<MapValue::transmittance, double>(const double*, const double*, const core::ImageView&, int,
                                                        int, double*, std::ptrdiff_t);
template bool map_rows<MapValue::projection, double>(const double*, const double*, const core::ImageView&, int,
                                                     int, double*, std::ptrdiff_t);
template bool map_rows<MapValue::transmittance, float>(const double*, const double*, const core::ImageView&, int,
                                                       int, float*, std::ptrdiff_t);
template bool map_rows<MapValue::projection, float>(const double*, const double*, const core::ImageView&, int, int,
                                                    float*, std::ptrdiff_t);

}  // namespace normalise
