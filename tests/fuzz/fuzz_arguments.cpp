// Numeric arguments and the centring geometry they drive: three texts (base,
// step, null) separated by NUL bytes, and an image size, through conversion,
// window planning and both sampling rules at the window's corners.
#include <cstdint>
#include <string>
#include <vector>

#include "centring/axis_window.h"
#include "centring/sampling.h"
#include "imagefile/arguments.h"
#include "imagefile/fatal.h"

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
    double base = imagefile::parse_real(parts[0].c_str());
    double step = imagefile::parse_real(parts[1].c_str());
    long null = imagefile::parse_long(parts[2].c_str());
    (void)imagefile::parse_int(parts[2].c_str());
    if (null < 0 || null > 65535) return 0;
    try {
        centring::AxisWindow window = centring::plan_axis_window(base, step, width, height, 65535);
        imagefile::ImageRows rows;
        if (!imagefile::allocate_image(rows, width, height)) return 0;
        for (int k = 0; k < width * height; ++k) rows.samples[k] = static_cast<std::uint16_t>(k * 2654435761u);
        for (int i : {0, window.length}) {
            for (int j : {-window.half, 0, window.half}) {
                centring::SourcePosition p = centring::axis_source_position(window, i, j);
                std::uint16_t a = centring::sample_nearest(rows, static_cast<int>(null), p.x, p.y);
                std::uint16_t b = centring::sample_bilinear(rows, static_cast<int>(null), p.x, p.y);
                (void)a;
                (void)b;
            }
        }
    } catch (const imagefile::FatalError&) {
    }
    return 0;
}
