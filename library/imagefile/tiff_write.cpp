#include "imagefile/tiff_write.h"

#include <bit>
#include <cstring>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "imagefile/messages.h"
#include "imagefile/tiff_tags.h"

namespace imagefile {

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

constexpr std::uint64_t strip_bytes = 8192;                     // pixel data per strip, unless one row is longer
constexpr std::uint64_t inline_description = 4;                 // longest description (with NUL) kept in its entry
constexpr std::uint64_t offset_limit = std::uint64_t{1} << 32;  // offsets are 32-bit
constexpr std::size_t chunk_samples = 8192;                     // samples encoded per reserved stretch of buffer
static_assert(4 * chunk_samples + 1 <= core::writer_buffer_size, "a chunk's bytes must fit the writer's buffer");

using namespace tiff;

// Where everything goes, fixed before the first byte is written.
struct TiffLayout {
    std::uint64_t description_length;  // bytes of the description with its NUL; 0 without one
    std::uint64_t row_bytes;           // bytes of one packed row
    std::uint64_t rows_per_strip;      // whole rows in at most strip_bytes (at least one row)
    std::uint64_t strip_count;         // strips of the image
    std::uint64_t data_offset;         // first byte of strip 0
    std::uint64_t tables_offset;       // StripOffsets then StripByteCounts (more than one strip), else the IFD
    std::uint64_t directory_offset;    // the IFD
    std::uint64_t entry_count;         // IFD entries: 11 with a description, 10 without
    std::uint64_t file_size;           // bytes of the whole file
};

TiffLayout plan_layout(std::uint64_t width, std::uint64_t height, std::uint64_t bits, const char* description) {
    TiffLayout layout{};
    layout.description_length = description != nullptr ? std::strlen(description) + 1 : 0;
    std::uint64_t length = layout.description_length;
    layout.row_bytes = (width * bits + 7) / 8;
    if (layout.row_bytes > offset_limit) {
        // Sides near 2^31 at 32 bits: the rows alone reach beyond any offset,
        // and row_bytes * height could overflow. Such a file cannot be written.
        layout.file_size = UINT64_MAX;
        return layout;
    }
    layout.rows_per_strip = layout.row_bytes > strip_bytes ? 1 : strip_bytes / layout.row_bytes;
    layout.strip_count = (height + layout.rows_per_strip - 1) / layout.rows_per_strip;
    layout.data_offset = length <= inline_description ? 8 : 8 + length + length % 2;
    std::uint64_t data_end = layout.data_offset + layout.row_bytes * height;
    layout.tables_offset = data_end + data_end % 2;
    layout.directory_offset = layout.tables_offset + (layout.strip_count > 1 ? 8 * layout.strip_count : 0);
    layout.entry_count = description != nullptr ? 11 : 10;
    layout.file_size = layout.directory_offset + 2 + 12 * layout.entry_count + 4;
    return layout;
}

void put_short(core::ByteWriter& writer, std::uint64_t value) {
    unsigned low = static_cast<unsigned>(value & 0xFF);
    unsigned high = static_cast<unsigned>((value >> 8) & 0xFF);
    if (host_big_endian) {
        core::put_byte(writer, high);
        core::put_byte(writer, low);
    } else {
        core::put_byte(writer, low);
        core::put_byte(writer, high);
    }
}

void put_long(core::ByteWriter& writer, std::uint64_t value) {
    if (host_big_endian) {
        put_short(writer, value >> 16);
        put_short(writer, value);
    } else {
        put_short(writer, value);
        put_short(writer, value >> 16);
    }
}

// A single SHORT value sits in the first two bytes of the value field.
void put_short_entry(core::ByteWriter& writer, unsigned tag, std::uint64_t value) {
    put_short(writer, tag);
    put_short(writer, type_short);
    put_long(writer, 1);
    put_short(writer, value);
    put_short(writer, 0);
}

void put_long_entry(core::ByteWriter& writer, unsigned tag, std::uint64_t count, std::uint64_t value) {
    put_short(writer, tag);
    put_short(writer, type_long);
    put_long(writer, count);
    put_long(writer, value);
}

void put_size_entry(core::ByteWriter& writer, unsigned tag, std::uint64_t value) {
    if (value <= 0xFFFF)
        put_short_entry(writer, tag, value);
    else
        put_long_entry(writer, tag, 1, value);
}

// Row encoders, one per kind of sample width, chosen once per file.

void write_row_8(core::ByteWriter& writer, const std::uint16_t* row, std::size_t width, unsigned) {
    for (std::size_t start = 0; start < width; start += chunk_samples) {
        std::size_t count = width - start < chunk_samples ? width - start : chunk_samples;
        unsigned char* out = core::reserve_bytes(writer, count);
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<unsigned char>(row[start + k]);
        core::commit_bytes(writer, count);
    }
}

// Host order is the samples' own representation in memory.
void write_row_16(core::ByteWriter& writer, const std::uint16_t* row, std::size_t width, unsigned) {
    core::write_bytes(writer, reinterpret_cast<const unsigned char*>(row), 2 * width);
}

void write_row_32(core::ByteWriter& writer, const std::uint16_t* row, std::size_t width, unsigned) {
    constexpr std::size_t low = host_big_endian ? 3 : 0;
    constexpr std::size_t high = host_big_endian ? 2 : 1;
    constexpr std::size_t zero_a = host_big_endian ? 0 : 2;
    constexpr std::size_t zero_b = host_big_endian ? 1 : 3;
    for (std::size_t start = 0; start < width; start += chunk_samples) {
        std::size_t count = width - start < chunk_samples ? width - start : chunk_samples;
        unsigned char* out = core::reserve_bytes(writer, 4 * count);
        for (std::size_t k = 0; k < count; ++k) {
            std::uint16_t sample = row[start + k];
            out[4 * k + low] = static_cast<unsigned char>(sample & 0xFF);
            out[4 * k + high] = static_cast<unsigned char>(sample >> 8);
            out[4 * k + zero_a] = 0;
            out[4 * k + zero_b] = 0;
        }
        core::commit_bytes(writer, 4 * count);
    }
}

// Most significant bit first. The accumulator is 64 bits wide, so even a
// 32-bit sample appended below 7 pending bits never overflows it and no
// sample needs to be split.
void write_row_packed(core::ByteWriter& writer, const std::uint16_t* row, std::size_t width, unsigned bits) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t pending_bits = 0;  // the low `pending` bits are not yet written
    unsigned pending = 0;            // 0 to 7 between samples
    for (std::size_t start = 0; start < width; start += chunk_samples) {
        std::size_t count = width - start < chunk_samples ? width - start : chunk_samples;
        unsigned char* out = core::reserve_bytes(writer, 4 * count + 1);
        std::size_t written = 0;
        for (std::size_t k = 0; k < count; ++k) {
            pending_bits = (pending_bits << bits) | (row[start + k] & mask);
            pending += bits;
            while (pending >= 8) {
                pending -= 8;
                out[written++] = static_cast<unsigned char>(pending_bits >> pending);
            }
        }
        if (start + count == width && pending > 0)
            out[written++] = static_cast<unsigned char>(pending_bits << (8 - pending));
        core::commit_bytes(writer, written);
    }
}

using RowWriter = void (*)(core::ByteWriter&, const std::uint16_t*, std::size_t, unsigned);

RowWriter row_writer(int bits_per_sample) {
    switch (bits_per_sample) {
        case 8: return write_row_8;
        case 16: return write_row_16;
        case 32: return write_row_32;
        default: return write_row_packed;
    }
}

void write_directory(core::ByteWriter& writer, const TiffLayout& layout, int width, int height,
                     int bits_per_sample, const char* description) {
    const std::uint64_t full_strip = layout.rows_per_strip * layout.row_bytes;
    const std::uint64_t data_bytes = layout.row_bytes * static_cast<std::uint64_t>(height);
    const std::uint64_t last_strip = data_bytes - (layout.strip_count - 1) * full_strip;
    const bool strip_tables = layout.strip_count > 1;

    put_short(writer, layout.entry_count);
    put_size_entry(writer, tag_image_width, static_cast<std::uint64_t>(width));
    put_size_entry(writer, tag_image_length, static_cast<std::uint64_t>(height));
    put_short_entry(writer, tag_bits_per_sample, static_cast<std::uint64_t>(bits_per_sample));
    put_short_entry(writer, tag_compression, compression_none);
    put_short_entry(writer, tag_photometric,
                    bits_per_sample == 1 ? photometric_white_is_zero : photometric_black_is_zero);
    if (description != nullptr) {
        put_short(writer, tag_image_description);
        put_short(writer, type_ascii);
        put_long(writer, layout.description_length);
        if (layout.description_length > inline_description) {
            put_long(writer, 8);
        } else {
            unsigned char field[inline_description] = {};
            std::memcpy(field, description, layout.description_length);
            core::write_bytes(writer, field, sizeof field);
        }
    }
    put_long_entry(writer, tag_strip_offsets, layout.strip_count,
                   strip_tables ? layout.tables_offset : layout.data_offset);
    put_short_entry(writer, tag_samples_per_pixel, 1);
    put_short_entry(writer, tag_rows_per_strip, layout.rows_per_strip);
    put_long_entry(writer, tag_strip_byte_counts, layout.strip_count,
                   strip_tables ? layout.tables_offset + 4 * layout.strip_count : last_strip);
    put_short_entry(writer, tag_planar_configuration, planar_chunky);
    put_long(writer, 0);  // no further IFD
}

}  // namespace

void write_tiff(const char* path, std::initializer_list<const char*> inputs, const core::ImageView& image,
                int bits_per_sample, const char* description, core::Replacement replacement) {
    const int width = image.width;
    const int height = image.height;
    const TiffLayout layout = plan_layout(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                          static_cast<std::uint64_t>(bits_per_sample), description);
    if (layout.file_size > offset_limit) core::file_error(path, message::too_large_image_size);

    core::OutputFile output;
    core::open_output(output, path, inputs, layout.file_size, replacement);
    core::ByteWriter& writer = output.writer;

    core::put_byte(writer, host_big_endian ? mark_big_endian : mark_little_endian);
    core::put_byte(writer, host_big_endian ? mark_big_endian : mark_little_endian);
    put_short(writer, tiff_magic);
    put_long(writer, 0);  // IFD offset, patched below
    if (layout.description_length > inline_description) {
        core::write_bytes(writer, reinterpret_cast<const unsigned char*>(description),
                          static_cast<std::size_t>(layout.description_length));
        if (layout.description_length % 2 != 0) core::put_byte(writer, 0);
    }

    // Every row is exactly row_bytes long, so the strips need no bookkeeping while
    // they are written: their offsets and counts follow from the layout.
    const RowWriter write_row = row_writer(bits_per_sample);
    const unsigned bits = static_cast<unsigned>(bits_per_sample);
    for (int y = 0; y < height; ++y) write_row(writer, image.row(y), static_cast<std::size_t>(width), bits);
    if (layout.tables_offset != layout.data_offset + layout.row_bytes * static_cast<std::uint64_t>(height))
        core::put_byte(writer, 0);

    if (layout.strip_count > 1) {
        const std::uint64_t full_strip = layout.rows_per_strip * layout.row_bytes;
        const std::uint64_t data_bytes = layout.row_bytes * static_cast<std::uint64_t>(height);
        for (std::uint64_t k = 0; k < layout.strip_count; ++k)
            put_long(writer, layout.data_offset + k * full_strip);
        for (std::uint64_t k = 0; k + 1 < layout.strip_count; ++k) put_long(writer, full_strip);
        put_long(writer, data_bytes - (layout.strip_count - 1) * full_strip);
    }
    write_directory(writer, layout, width, height, bits_per_sample, description);

    core::seek_writer(writer, 4);
    put_long(writer, layout.directory_offset);
    core::complete_output(output);
}

}  // namespace imagefile
