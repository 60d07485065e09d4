/*
 * Builds the two projection maps the mirror search compares, from HiPic files read row by row,
 * from images in memory, or from real-valued arrays. Each path allocates one uninitialised block
 * for the region and writes every row of it, each pixel either a projection value or no_value. A
 * map with no valued pixel fails "no normal data." with its angle's label. load_projections opens
 * all six files first, takes the area from D000's size, then reads the 0-degree triple before the
 * 180-degree triple.
 */
#include "axisfit/projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "axisfit/messages.h"
#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/hipic.h"

namespace axisfit {

namespace {

// Skip distances are counted in samples and multiplied by this to get bytes.
constexpr std::uint64_t sample_bytes = 2;

// One row's worth of samples from one file: the raw bytes and how many whole
// samples the file still had.
struct RowSamples {
    std::vector<unsigned char> bytes;
    std::size_t available = 0;

    // Samples are little-endian 16-bit: bytes 0x34, 0x12 give 0x1234, that is 4660.
    int operator[](std::size_t k) const { return bytes[2 * k] | (bytes[2 * k + 1] << 8); }
};

void read_row(core::ByteReader& reader, std::size_t count, RowSamples& row) {
    // Halving drops a trailing odd byte, so only whole samples count: 7 bytes read give 3.
    row.available = core::read_bytes(reader, row.bytes.data(), 2 * count) / 2;
}

// The three files are read pixel by pixel in the order dark, incident, sample,
// so the first missing sample is the one of the file that ran out earliest in
// that order.
[[noreturn]] void report_missing_sample(const AngleFiles& files, const RowSamples& dark,
                                        const RowSamples& incident, const RowSamples& sample) {
    // The smallest count marks the file that ran short; on a tie the chained tests below pick the
    // earliest of dark, incident, sample.
    std::size_t first = std::min({dark.available, incident.available, sample.available});
    const char* path = dark.available == first       ? files.dark_path
                       : incident.available == first ? files.incident_path
                                                     : files.sample_path;
    core::file_error(path, core::message::unexpected_end_of_file);
}

// The projection values of `count` pixels of one row into out[0 .. count):
// ln((I - D) / (E - D)) where D < I and D < E, else no_value. True when any
// pixel has a value.
template <class Levels>
bool project_row(const Levels& dark, const Levels& incident, const Levels& sample, std::size_t count,
                 double* out) {
    bool any_valid = false;
    for (std::size_t k = 0; k < count; ++k) {
        // The three levels are passed as ints; map_value yields no_value unless the dark level
        // lies below both others.
        out[k] = normalise::map_value<normalise::MapValue::projection, int>(dark[k], incident[k], sample[k]);
        any_valid = any_valid || out[k] != no_value;
    }
    return any_valid;
}

}  // namespace

Region image_area(int width, int height, std::span<const long> bounds) {
    long x1 = 0;
    long x2 = width - 1;
    long y1 = 0;
    long y2 = height - 1;
    // Two bounds set only the rows and four set both; any other count keeps the whole image.
    if (bounds.size() == 2) {
        y1 = bounds[0];
        y2 = bounds[1];
    } else if (bounds.size() == 4) {
        x1 = bounds[0];
        y1 = bounds[1];
        x2 = bounds[2];
        y2 = bounds[3];
        if (x1 < 0 || x2 >= width || x1 > x2) core::fatal(message::bad_image_area);
    }
    if (y1 < 0 || y2 >= height || y1 > y2) core::fatal(message::bad_image_area);
    // The casts cannot overflow: every bound has been checked to lie within the image.
    return {static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)};
}

ProjectionMap load_projection(const AngleFiles& files, int width, const Region& region, const char* label) {
    ProjectionMap map;
    if (!allocate_projection(map, region)) core::labelled_error(label, core::message::memory_allocation_error);

    core::ByteReader* readers[3] = {files.dark, files.incident, files.sample};
    // 64-bit because y1 * width can exceed an int: 40000 rows of 65535 columns are about 2.6e9
    // samples.
    std::uint64_t rows_before = static_cast<std::uint64_t>(region.y1) * static_cast<std::uint64_t>(width);
    std::uint64_t before = static_cast<std::uint64_t>(region.x1);
    std::uint64_t after = static_cast<std::uint64_t>(width - 1 - region.x2);
    // Each file is positioned once at row y1, column 0.
    for (core::ByteReader* reader : readers) core::skip_bytes(*reader, rows_before * sample_bytes);

    std::size_t columns = static_cast<std::size_t>(region.columns());
    RowSamples dark, incident, sample;
    for (RowSamples* row : {&dark, &incident, &sample}) row->bytes.resize(2 * columns);
    bool any_valid = false;
    for (int y = region.y1; y <= region.y2; ++y) {
        // Skipping the columns left of x1, reading the region's columns, then skipping those right
        // of x2 leaves each reader at the start of the next row.
        for (core::ByteReader* reader : readers) core::skip_bytes(*reader, before * sample_bytes);
        read_row(*files.dark, columns, dark);
        read_row(*files.incident, columns, incident);
        read_row(*files.sample, columns, sample);
        // The check comes after all three reads so that report_missing_sample can compare every
        // file's count.
        if (dark.available < columns || incident.available < columns || sample.available < columns)
            report_missing_sample(files, dark, incident, sample);
        for (core::ByteReader* reader : readers) core::skip_bytes(*reader, after * sample_bytes);

        // project_row is on the left so that || never skips it once a valid pixel has been seen.
        any_valid = project_row(dark, incident, sample, columns, map.row(y)) || any_valid;
    }
    if (!any_valid) core::labelled_error(label, message::no_normal_data);
    // The files are closed only after the whole region has been read and checked.
    core::close_reader(*files.sample);
    core::close_reader(*files.incident);
    core::close_reader(*files.dark);
    return map;
}

ProjectionMap project_images(const core::ImageView& dark, const core::ImageView& incident,
                             const core::ImageView& sample, const Region& region, const char* label) {
    ProjectionMap map;
    if (!allocate_projection(map, region)) core::labelled_error(label, core::message::memory_allocation_error);
    std::size_t columns = static_cast<std::size_t>(region.columns());
    bool any_valid = false;
    for (int y = region.y1; y <= region.y2; ++y)
        any_valid = project_row(dark.row(y) + region.x1, incident.row(y) + region.x1, sample.row(y) + region.x1,
                                columns, map.row(y)) ||
                    any_valid;
    if (!any_valid) core::labelled_error(label, message::no_normal_data);
    return map;
}

ProjectionMap project_real_images(const double* dark, const double* incident, const double* sample, int width,
                                  int height, const char* label) {
    ProjectionMap map;
    if (!allocate_projection(map, {0, 0, width - 1, height - 1}))
        core::labelled_error(label, core::message::memory_allocation_error);
    // The product is taken in size_t so that a large image does not overflow int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    double* values = map.values.get();
    bool any_valid = false;
    for (std::size_t k = 0; k < count; ++k) {
        // Without an incident image the sample is already a transmittance: above_dark is 1, so a
        // transmittance of 0.25 gives a ratio of 4.
        double above_dark = incident != nullptr ? incident[k] - dark[k] : 1;
        double sample_above_dark = incident != nullptr ? sample[k] - dark[k] : sample[k];
        // A NaN fails both > 0 tests; isfinite also rejects infinite differences.
        bool valid = above_dark > 0 && sample_above_dark > 0 && std::isfinite(above_dark) &&
                     std::isfinite(sample_above_dark);
        values[k] = valid ? normalise::pixel_value<normalise::MapValue::projection>(above_dark / sample_above_dark)
                          : no_value;
        any_valid = any_valid || valid;
    }
    if (!any_valid) core::labelled_error(label, message::no_normal_data);
    return map;
}

Projections project_all_images(const core::ImageView images[6], std::span<const long> bounds) {
    // The area is taken from the first image's size alone.
    const Region region = image_area(images[0].width, images[0].height, bounds);
    Projections maps;
    maps.at0 = project_images(images[0], images[1], images[2], region, angle_labels[0]);
    maps.at180 = project_images(images[3], images[4], images[5], region, angle_labels[1]);
    return maps;
}

Projections load_projections(const char* const paths[6], std::span<const long> bounds) {
    core::ByteReader files[6];
    imagefile::HipicSize size;  // D000's; the other five must match it
    // All six headers are opened before image_area runs, so a bad header fails before a bad area
    // does.
    for (int k = 0; k < 6; ++k) imagefile::open_hipic(files[k], paths[k], size);
    const Region region = image_area(size.width, size.height, bounds);
    Projections maps;
    maps.at0 = load_projection({paths[0], paths[1], paths[2], &files[0], &files[1], &files[2]}, size.width, region,
                               angle_labels[0]);
    maps.at180 = load_projection({paths[3], paths[4], paths[5], &files[3], &files[4], &files[5]}, size.width,
                                 region, angle_labels[1]);
    return maps;
}

}  // namespace axisfit
