// Projection maps of the axis search: one double per pixel of the region of
// interest, the projection value of normalise::map_value, the logarithm of
// the dark-corrected incident over the dark-corrected sample intensity. A
// pixel without a value (its dark sample not below both others) holds
// no_value, positive infinity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "core/byte_stream.h"
#include "core/image_rows.h"
#include "normalise/pixel_values.h"

namespace axisfit {

using normalise::no_value;

// Columns x1 to x2 and rows y1 to y2, inclusive, in image coordinates.
struct Region {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    int columns() const { return x2 - x1 + 1; }
    int rows() const { return y2 - y1 + 1; }
};

// The area of a width x height image that the search compares: every pixel
// when `bounds` is empty, rows y1 to y2 for {y1, y2}, the area x1 y1 x2 y2 for
// {x1, y1, x2, y2}. Columns are tested before rows; an area outside the image
// or empty fails "bad image area.".
Region image_area(int width, int height, std::span<const long> bounds);

struct ProjectionMap {
    Region region;                    // the pixels held
    core::LargeArray<double> values;  // region.rows() x region.columns(), row y1 first

    // The values of image row y, column x1 first.
    double* row(int y) { return values.get() + static_cast<std::size_t>(y - region.y1) * region.columns(); }
    const double* row(int y) const {
        return values.get() + static_cast<std::size_t>(y - region.y1) * region.columns();
    }
    double at(int y, int x) const { return row(y)[x - region.x1]; }
};

// One block for the whole region, left uninitialised so that a file that
// ends early never makes us touch memory it does not fill. False when the
// memory cannot be had.
inline bool allocate_projection(ProjectionMap& map, const Region& region) {
    map.region = region;
    map.values = core::allocate_array<double>(static_cast<std::uint64_t>(region.columns()) *
                                              static_cast<std::uint64_t>(region.rows()));
    return map.values != nullptr;
}

// The files of one angle, each open at its first sample.
struct AngleFiles {
    const char* dark_path;
    const char* incident_path;
    const char* sample_path;
    core::ByteReader* dark;
    core::ByteReader* incident;
    core::ByteReader* sample;
};

// Reads the region's samples of the three images of width `width` (seeking
// over the rest) and closes the files. `label` names the angle in the
// failures "memory allocation error." and "no normal data.".
ProjectionMap load_projection(const AngleFiles& files, int width, const Region& region, const char* label);

// The same from three images in memory, all of one size that holds `region`.
ProjectionMap project_images(const core::ImageView& dark, const core::ImageView& incident,
                             const core::ImageView& sample, const Region& region, const char* label);

// The same from images of real values, each width x height, row 0 first:
// the dark, incident and sample intensities (a stack of darks or flats
// already averaged), or, when dark and incident are null, a projection
// already normalised, its transmittance (sample over incident, dark
// subtracted). A pixel has a value where both intensities lie above the dark
// (a transmittance above 0); the value is the projection value of
// normalise/pixel_values.h. Fails "no normal data." (with `label`) when no
// pixel has one.
ProjectionMap project_real_images(const double* dark, const double* incident, const double* sample, int width,
                                  int height, const char* label);

// The labels of the two angles in their failures.
inline constexpr const char* angle_labels[2] = {"projection from 000 degree", "projection from 180 degree"};

struct Projections {
    ProjectionMap at0;
    ProjectionMap at180;
};

// Both angles' projections from the six files D000 I000 E000 D180 I180 E180
// and the area `bounds` (image_area), as axisfit reads them: the six
// headers first, in that order (D000 sets the size, every other must have
// it), then the area, then each angle's three files, only the area's
// samples read. HiPic files only; any other file fails as a HiPic file.
Projections load_projections(const char* const paths[6], std::span<const long> bounds);

// Both angles' projections from six images in memory, D000 I000 E000 D180
// I180 E180, all of D000's size, and the area `bounds` (image_area).
Projections project_all_images(const core::ImageView images[6], std::span<const long> bounds);

// The same where the files may also be TIFF files: when any of the six is
// not a HiPic file, their headers are checked as a stack's
// (imagefile/stack.h), then each is read whole.
Projections load_projections_of_any_format(const char* const paths[6], std::span<const long> bounds);

}  // namespace axisfit
