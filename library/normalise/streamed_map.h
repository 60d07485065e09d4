// The map of a pixel value streamed from three files of samples (dark,
// incident beam, sample), as transmap and projmap make it.
//
// Memory: one value image, a slot per pixel (pixel_values.h: 8 bytes for
// the projection value, 4 for the transmittance). Its rows are allocated as
// they are reached (the block doubles when full), so a small file that
// claims a huge image ends at its first missing sample instead of reserving
// memory for the whole claim. Once a row's values have been taken, its
// quantised 16-bit samples are stored over the front of the same row, so
// the value image becomes the writer's rows without a second image. The
// bytes are accessed through memcpy only, since each row holds slots first
// and samples afterwards.
#pragma once

#include <cstddef>

#include "core/byte_stream.h"
#include "core/image_rows.h"
#include "normalise/pixel_values.h"

namespace normalise {

struct ValueImage {
    int width = 0;              // values per row
    int height = 0;             // number of rows
    std::size_t row_bytes = 0;  // slot_size x width
    int capacity = 0;           // rows the block can hold
    core::LargeArray<unsigned char> block;

    unsigned char* row(int y) { return block.get() + static_cast<std::size_t>(y) * row_bytes; }
};

// A stream of 16-bit little-endian samples, positioned at its first, and
// the reader of one sample that fails with the file format's message.
struct SampleStream {
    const char* path;
    core::ByteReader reader;
};
using ReadSample = int (*)(const char* path, core::ByteReader& reader);

// An empty value image of `width` x `height` values of `Value`.
template <MapValue Value>
ValueImage value_image(int width, int height);

// Reads the three streams in lock-step, pixel by pixel (dark, incident,
// sample), so that the first stream to run out of samples is the one named;
// a row that all three buffers hold in full cannot fail and is taken from
// the buffers directly. Widens `range` by every value.
template <MapValue Value>
void read_values(SampleStream& dark, SampleStream& incident, SampleStream& sample, ReadSample read_sample,
                 ValueImage& image, Range& range);

// Quantises every row in place; the result is quantised_samples(image).
template <MapValue Value>
void quantise_rows(ValueImage& image, const Quantisation& q);

// The samples that quantise_rows left in the front half of each row.
core::ImageView quantised_samples(const ValueImage& image);

}  // namespace normalise
