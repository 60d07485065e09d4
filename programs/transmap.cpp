// transmap, projmap: normalise a sample image by a dark and an incident-beam
// image and store the result, quantised to 1 to 16 bits, as a grey TIFF.
// Both programs are built from this source; main names the value of a pixel:
// the transmittance (t - d) / (i - d) in transmap, the projection value
// ln((i - d) / (t - d)) in projmap.
//
// Memory: one value image, a slot per pixel (pixel_values.h: 8 bytes for
// projmap, 4 for transmap). Once a row's values have been taken, its
// quantised 16-bit samples are stored over the front of the same row, so the
// value image becomes the writer's rows without a second image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/image_rows.h"
#include "core/messages.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_write.h"
#include "normalise/maps.h"
#include "normalise/pixel_values.h"
#include "programs/arguments.h"
#include "programs/program.h"

namespace {

using namespace imagefile;

using namespace normalise;

constexpr programs::ProgramHelp transmittance_help = {
    "transmap",
    "transmap normalises a tomography projection t.img by its dark image d.img\n"
    "and incident-beam image i.img (HiPic files) and writes the transmittance\n"
    "(t - d) / (i - d) of every pixel as a grey TIFF of BPS bits (1 to 16).\n"
    "Sample s stands for t0 + s * dt; without t0 and dt the image's own range\n"
    "fills the samples. Prints the smallest and largest value.",
    "usage : transmap d.img i.img t.img {t0 dt} BPS t.tif",
};

constexpr programs::ProgramHelp projection_help = {
    "projmap",
    "projmap normalises a tomography projection t.img by its dark image d.img\n"
    "and incident-beam image i.img (HiPic files) and writes the projection\n"
    "value ln((i - d) / (t - d)) of every pixel as a grey TIFF of BPS bits\n"
    "(1 to 16). Sample s stands for p0 + s * dp; without p0 and dp the image's\n"
    "own range fills the samples. Prints the smallest and largest value.",
    "usage : projmap d.img i.img t.img {p0 dp} BPS p.tif",
};

constexpr std::size_t first_block_bytes = std::size_t{64} << 20;

// The value image: rows of `width` slots back to back. Its rows are
// allocated as they are reached (the block doubles when full), so a small
// file that claims a huge image ends at its first missing sample instead of
// reserving memory for the whole claim. The bytes are accessed through
// memcpy only, since each row holds slots first and samples afterwards.
struct ValueImage {
    int width = 0;              // values per row
    int height = 0;             // number of rows
    std::size_t row_bytes = 0;  // slot_size x width
    int capacity = 0;           // rows the block can hold
    core::LargeArray<unsigned char> block;

    unsigned char* row(int y) { return block.get() + static_cast<std::size_t>(y) * row_bytes; }
};

struct Input {
    const char* path;
    core::ByteReader reader;
};

// Makes room for row y.
void reserve_row(ValueImage& image, int y) {
    if (y < image.capacity) return;
    const int initial = static_cast<int>(std::max<std::size_t>(1, first_block_bytes / image.row_bytes));
    const int growth = image.capacity == 0 ? initial : image.capacity;
    const int rows = growth >= image.height - image.capacity ? image.height : image.capacity + growth;
    core::LargeArray<unsigned char> block =
        core::allocate_array<unsigned char>(static_cast<std::uint64_t>(rows) * image.row_bytes);
    if (!block) core::fatal(core::message::memory_allocation_error);
    if (image.block) std::memcpy(block.get(), image.block.get(), static_cast<std::size_t>(y) * image.row_bytes);
    image.block = std::move(block);
    image.capacity = rows;
}

// Reads the three images in lock-step, pixel by pixel (dark, incident,
// sample), so that the first file to run out of samples is the one named.
// A row that all three buffers hold in full cannot fail and is taken from
// the buffers directly.
template <MapValue Value>
void read_values(Input& dark, Input& incident, Input& sample, ValueImage& image, Range& range) {
    const std::size_t sample_row_bytes = 2 * static_cast<std::size_t>(image.width);
    const core::VectorLevel level = core::best_vector_level();
    for (int y = 0; y < image.height; ++y) {
        reserve_row(image, y);
        unsigned char* row = image.row(y);
        std::span<const unsigned char> d = core::peek_bytes(dark.reader);
        std::span<const unsigned char> i = core::peek_bytes(incident.reader);
        std::span<const unsigned char> t = core::peek_bytes(sample.reader);
        if (d.size() >= sample_row_bytes && i.size() >= sample_row_bytes && t.size() >= sample_row_bytes) {
            take_row<Value>(d.data(), i.data(), t.data(), static_cast<std::size_t>(image.width), row, range,
                            level);
            core::consume_bytes(dark.reader, sample_row_bytes);
            core::consume_bytes(incident.reader, sample_row_bytes);
            core::consume_bytes(sample.reader, sample_row_bytes);
            continue;
        }
        for (int x = 0; x < image.width; ++x) {
            int d_level = read_hipic_sample(dark.path, dark.reader);
            int i_level = read_hipic_sample(incident.path, incident.reader);
            int t_level = read_hipic_sample(sample.path, sample.reader);
            take_value<Value>(d_level, i_level, t_level, row + static_cast<std::size_t>(x) * slot_size<Value>,
                              range);
        }
    }
}

template <MapValue Value>
void quantise_rows(ValueImage& image, const Quantisation& q) {
    const core::VectorLevel level = core::best_vector_level();
    for (int y = 0; y < image.height; ++y)
        quantise_row<Value>(image.row(y), static_cast<std::size_t>(image.width), q, level);
}

template <MapValue Value>
int run(int argc, char** argv) {
    const programs::ProgramHelp& help = Value == MapValue::projection ? projection_help : transmittance_help;
    if (argc != 6 && argc != 8) programs::usage_error(help.usage.data());
    const bool given_scale = argc == 8;
    const char* bits_text = argv[argc - 2];
    const char* tiff_path = argv[argc - 1];

    Input dark{argv[1], {}};
    Input incident{argv[2], {}};
    Input sample{argv[3], {}};
    ValueImage image;
    HipicSize size;  // the dark image's; the other two must match it
    open_hipic(dark.reader, dark.path, size);
    open_hipic(incident.reader, incident.path, size);
    open_hipic(sample.reader, sample.path, size);
    image.width = size.width;
    image.height = size.height;
    image.row_bytes = static_cast<std::size_t>(image.width) * slot_size<Value>;

    Range range;
    read_values<Value>(dark, incident, sample, image, range);
    check_range(range);
    std::printf("%s\n", range_text(range).c_str());
    programs::flush_standard_output();

    std::optional<Scale> scale;
    std::string description = range_text(range);
    if (given_scale) {
        scale = Scale{programs::parse_real(argv[4]), programs::parse_real(argv[5])};
        description.append("\n").append(argv[4]).append("\t").append(argv[5]);
    }
    const long bits = programs::parse_long(bits_text);
    const Quantisation q = plan_quantisation(range, bits, scale);

    quantise_rows<Value>(image, q);
    // The samples stand in the front half of each row of slots.
    const core::ImageView samples{reinterpret_cast<const std::uint16_t*>(image.block.get()), image.width,
                                  image.height,
                                  static_cast<std::ptrdiff_t>(image.row_bytes / sizeof(std::uint16_t))};
    write_tiff(tiff_path, {dark.path, incident.path, sample.path}, samples, static_cast<int>(bits),
               description.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // transmap writes the transmittance, projmap the projection value.
    // The build states which (RULE in programs/CMakeLists.txt).
    constexpr MapValue rule = MapValue::TOMOPREP_RULE;
    if constexpr (rule == MapValue::projection)
        return programs::run_main(run<rule>, argc, argv, projection_help, core::message::memory_allocation_error);
    else
        return programs::run_main(run<rule>, argc, argv, transmittance_help,
                                  core::message::memory_allocation_error);
}
