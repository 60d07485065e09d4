// Numeric arguments and the centring geometry they drive: three texts (base,
// step, null) separated by NUL bytes, and an image size, through conversion,
// window planning and both sampling rules at the window's corners.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "centring/axis_window.h"
#include "centring/sampling.h"
#include "core/failure.h"
#include "programs/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    int width = 1 + data[0] % 40;
    int height = 1 + data[1] % 40;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<std::string> parts(3);
    std::size_t at = 0;
    for (int k = 0; k < 3 && at <= text.size(); ++k) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        parts[k] = text.substr(at, end - at);
        at = end + 1;
    }
    double base = programs::parse_real(parts[0].c_str());
    double step = programs::parse_real(parts[1].c_str());
    long null = programs::parse_long(parts[2].c_str());
    (void)programs::parse_int(parts[2].c_str());
    if (null < 0 || null > 65535) return 0;
    try {
        // The TIFF programs plan windows for images up to 2^31 - 1 on a side:
        // the sizes must stay exact and every conversion in range.
        int large_width = static_cast<int>(0x7FFFFFFFu >> (data[0] % 31));
        int large_height = static_cast<int>(0x7FFFFFFFu >> (data[1] % 31));
        centring::AxisWindow large = centring::plan_axis_window(base, step, large_width, large_height);
        double diagonal = std::hypot(large_width - 1.0, large_height - 1.0);
        if (large.out_width != 2 * large.half + 1 || large.out_height != large.length + 1 ||
            static_cast<double>(large.out_width) > diagonal + 2 ||
            static_cast<double>(large.out_height) > diagonal + 2)
            __builtin_trap();
    } catch (const core::Failure&) {
    }
    try {
        centring::AxisWindow window = centring::plan_axis_window(base, step, width, height);
        core::ImageRows rows;
        core::allocate_image(rows, width, height);
        for (int k = 0; k < width * height; ++k) rows.samples[k] = static_cast<std::uint16_t>(k * 2654435761u);
        for (std::int64_t i : {std::int64_t{0}, window.length}) {
            for (std::int64_t j : {-window.half, std::int64_t{0}, window.half}) {
                centring::SourcePosition p = centring::axis_source_position(window, i, j);
                std::uint16_t a = centring::sample_nearest(rows, static_cast<int>(null), p.x, p.y);
                std::uint16_t b = centring::sample_bilinear(rows, static_cast<int>(null), p.x, p.y);
                (void)a;
                (void)b;
            }
        }
    } catch (const core::Failure&) {
    }
    return 0;
}
