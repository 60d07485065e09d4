/*
 * Builds the value image row by row from three sample streams, then quantises it in place.
 * value_image sets only the sizes; read_values grows the block through reserve_row before each row
 * and fills it, and quantise_rows writes each row's 16-bit samples over its front, which
 * quantised_samples then shows as an image. The calls go in that order, the quantisation being
 * planned from the range that read_values widened.
 */
#include "normalise/streamed_map.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "core/failure.h"
#include "core/messages.h"
#include "core/vector_level.h"

namespace normalise {

namespace {

// The size of the first block, 64 MiB.
constexpr std::size_t first_block_bytes = std::size_t{64} << 20;

// Makes room for row y.
void reserve_row(ValueImage& image, int y) {
    // Rows are reserved in rising order, so any y below capacity already has room.
    if (y < image.capacity) return;
    // At least one row, even when a single row is over 64 MiB; for example a transmittance width
    // of 4000 gives 16000-byte rows and 4194 rows.
    const int initial = static_cast<int>(std::max<std::size_t>(1, first_block_bytes / image.row_bytes));
    const int growth = image.capacity == 0 ? initial : image.capacity;
    // The block doubles, capped at height: for height 10000 the capacity goes 4194, 8388, then
    // 10000.
    const int rows = growth >= image.height - image.capacity ? image.height : image.capacity + growth;
    core::LargeArray<unsigned char> block =
        core::allocate_array<unsigned char>(static_cast<std::uint64_t>(rows) * image.row_bytes);
    if (!block) core::fatal(core::message::memory_allocation_error);
    // Only rows 0 to y - 1 hold values yet, so only they are copied.
    if (image.block) std::memcpy(block.get(), image.block.get(), static_cast<std::size_t>(y) * image.row_bytes);
    image.block = std::move(block);
    image.capacity = rows;
}

}  // namespace

template <MapValue Value>
ValueImage value_image(int width, int height) {
    ValueImage image;
    image.width = width;
    image.height = height;
    image.row_bytes = static_cast<std::size_t>(width) * slot_size<Value>;
    return image;
}

template <MapValue Value>
void read_values(SampleStream& dark, SampleStream& incident, SampleStream& sample, ReadSample read_sample,
                 ValueImage& image, Range& range) {
    const std::size_t sample_row_bytes = 2 * static_cast<std::size_t>(image.width);
    const core::VectorLevel level = core::best_vector_level();
    for (int y = 0; y < image.height; ++y) {
        reserve_row(image, y);
        unsigned char* row = image.row(y);
        // Peeking leaves the bytes in the stream, so the per-sample path below can still read them
        // when a buffer is short.
        std::span<const unsigned char> d = core::peek_bytes(dark.reader);
        std::span<const unsigned char> i = core::peek_bytes(incident.reader);
        std::span<const unsigned char> t = core::peek_bytes(sample.reader);
        // Only when all three buffers hold the full row; otherwise read_sample fails on the first
        // stream to run out.
        if (d.size() >= sample_row_bytes && i.size() >= sample_row_bytes && t.size() >= sample_row_bytes) {
            take_row<Value>(d.data(), i.data(), t.data(), static_cast<std::size_t>(image.width), row, range,
                            level);
            // Consumed only after take_row has read the peeked spans.
            core::consume_bytes(dark.reader, sample_row_bytes);
            core::consume_bytes(incident.reader, sample_row_bytes);
            core::consume_bytes(sample.reader, sample_row_bytes);
            continue;
        }
        // Dark, incident, sample for each pixel, the order that decides which stream is named on
        // failure.
        for (int x = 0; x < image.width; ++x) {
            int d_level = read_sample(dark.path, dark.reader);
            int i_level = read_sample(incident.path, incident.reader);
            int t_level = read_sample(sample.path, sample.reader);
            take_value<Value>(d_level, i_level, t_level, row + static_cast<std::size_t>(x) * slot_size<Value>,
                              range);
        }
    }
}

template <MapValue Value>
void quantise_rows(ValueImage& image, const Quantisation& q) {
    const core::VectorLevel level = core::best_vector_level();
    // Each row is quantised on its own, so every row's samples end up at its front.
    for (int y = 0; y < image.height; ++y)
        quantise_row<Value>(image.row(y), static_cast<std::size_t>(image.width), q, level);
}

core::ImageView quantised_samples(const ValueImage& image) {
    // The stride is row_bytes counted in 16-bit samples: 2 x width for transmittance, 4 x width
    // for projection, the samples filling the first width of them.
    return {reinterpret_cast<const std::uint16_t*>(image.block.get()), image.width, image.height,
            static_cast<std::ptrdiff_t>(image.row_bytes / sizeof(std::uint16_t))};
}

template ValueImage value_image<MapValue::transmittance>(int, int);
template ValueImage value_image<MapValue::projection>(int, int);
template void read_values<MapValue::transmittance>(SampleStream&, SampleStream&, SampleStream&, ReadSample,
                                                   ValueImage&, Range&);
template void read_values<MapValue::projection>(SampleStream&, SampleStream&, SampleStream&, ReadSample,
                                                ValueImage&, Range&);
template void quantise_rows<MapValue::transmittance>(ValueImage&, const Quantisation&);
template void quantise_rows<MapValue::projection>(ValueImage&, const Quantisation&);

}  // namespace normalise
