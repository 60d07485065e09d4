/*
 * Allocates the 16-bit sample buffer of an ImageRows, with its byte count checked against the
 * largest ptrdiff_t.
 */
#include "imagefile/image_rows.h"

#include <cstddef>
#include <limits>
#include <new>

namespace imagefile {

std::size_t checked_size(std::uint64_t count, std::uint64_t item_size) {
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max();
    // When count * item_size would pass the limit, 0 is returned, and a zero count also yields 0;
    // allocate_image treats 0 as failure.
    if (item_size != 0 && count > limit / item_size) return 0;
    return static_cast<std::size_t>(count * item_size);
}

bool allocate_image(ImageRows& image, int width, int height) {
    // The old buffer is released first, so a failed call leaves no samples, with width and height
    // unchanged.
    image.samples.reset();
    if (width < 1 || height < 1) return false;
    std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (checked_size(count, sizeof(std::uint16_t)) == 0) return false;
    image.samples.reset(new (std::nothrow) std::uint16_t[count]);
    if (!image.samples) return false;
    image.width = width;
    image.height = height;
    return true;
}

}  // namespace imagefile
