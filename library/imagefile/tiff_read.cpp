#include "imagefile/tiff_read.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/vector_level.h"
#include "imagefile/messages.h"
#include "imagefile/predictor.h"
#include "imagefile/tiff_input.h"
#include "imagefile/tiff_tags.h"

namespace imagefile {

namespace {

using namespace tiff;

std::uint32_t read_u16_little(TiffInput& input) {
    std::uint32_t low = read_byte(input);
    return low | read_byte(input) << 8;
}
std::uint32_t read_u16_big(TiffInput& input) {
    std::uint32_t high = read_byte(input);
    return high << 8 | read_byte(input);
}
std::uint32_t read_u32_little(TiffInput& input) {
    std::uint32_t low = read_u16_little(input);
    return low | read_u16_little(input) << 16;
}
std::uint32_t read_u32_big(TiffInput& input) {
    std::uint32_t high = read_u16_big(input);
    return high << 16 | read_u16_big(input);
}

// Decoded bytes go through a buffer of this size on their way to the rows;
// it is even, so the two bytes of a 16-bit sample never straddle it.
constexpr std::size_t chunk_size = 1 << 15;

// Where a row's samples come from: the file's decoder, through `chunk`.
struct RowSource {
    TiffInput& input;
    unsigned char* chunk;  // chunk_size bytes
};

using RowUnpacker = void (*)(RowSource& source, std::uint16_t* row, std::size_t width, unsigned bits);

void unpack_8(RowSource& source, std::uint16_t* row, std::size_t width, unsigned) {
    for (std::size_t x = 0; x < width;) {
        std::size_t count = std::min(chunk_size, width - x);
        source.input.decoder->next_bytes(source.input, source.chunk, count);
        for (std::size_t k = 0; k < count; ++k) row[x + k] = source.chunk[k];
        x += count;
    }
}

template <bool big_endian>
void unpack_16(RowSource& source, std::uint16_t* row, std::size_t width, unsigned) {
    for (std::size_t x = 0; x < width;) {
        std::size_t count = std::min(chunk_size / 2, width - x);
        source.input.decoder->next_bytes(source.input, source.chunk, 2 * count);
        for (std::size_t k = 0; k < count; ++k) {
            unsigned first = source.chunk[2 * k];
            unsigned second = source.chunk[2 * k + 1];
            row[x + k] = static_cast<std::uint16_t>(big_endian ? first << 8 | second : second << 8 | first);
        }
        x += count;
    }
}

// Other depths: the row is a bit string, most significant bit first, each
// sample the next `bits` bits; the row starts on a fresh byte and the unused
// low bits of its last byte are dropped. The byte order plays no part.
void unpack_packed(RowSource& source, std::uint16_t* row, std::size_t width, unsigned bits) {
    std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    std::uint32_t mask = (1u << bits) - 1;
    std::uint32_t accumulator = 0;
    unsigned unused = 0;
    std::size_t x = 0;
    while (row_bytes > 0) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, row_bytes));
        source.input.decoder->next_bytes(source.input, source.chunk, count);
        row_bytes -= count;
        for (std::size_t k = 0; k < count; ++k) {
            accumulator = accumulator << 8 | source.chunk[k];
            unused += 8;
            while (unused >= bits && x < width) {
                unused -= bits;
                row[x++] = static_cast<std::uint16_t>((accumulator >> unused) & mask);
            }
        }
    }
}

// Reads the entries of the IFD in file order up to the first one with `tag`;
// returns its field type, the file standing at its count, or 0 when there is
// none. Every lookup starts at the IFD again, so the entries need not be
// sorted.
unsigned find_tag(TiffInput& input, std::uint32_t ifd, unsigned tag) {
    seek_input(input, ifd);
    std::uint32_t entries = input.read_u16(input);
    for (std::uint32_t k = 0; k < entries; ++k) {
        std::uint32_t entry_tag = input.read_u16(input);
        std::uint32_t type = input.read_u16(input);
        if (entry_tag == tag) return type;
        input.read_u32(input);
        input.read_u32(input);
    }
    return 0;
}

// A tag in another form than the one taken (a LONG where a SHORT is wanted,
// more than one value) counts as absent.
std::uint32_t short_tag(TiffInput& input, std::uint32_t ifd, unsigned tag, std::uint32_t absent) {
    if (find_tag(input, ifd, tag) != type_short || input.read_u32(input) != 1) return absent;
    return input.read_u16(input);
}

std::uint32_t long_tag(TiffInput& input, std::uint32_t ifd, unsigned tag, std::uint32_t absent) {
    unsigned type = find_tag(input, ifd, tag);
    if (type != type_short && type != type_long) return absent;
    if (input.read_u32(input) != 1) return absent;
    return type == type_short ? input.read_u16(input) : input.read_u32(input);
}

// Bytes of the file from the current position on; 0 past its end.
std::uint64_t bytes_left(const TiffInput& input) {
    std::uint64_t at = core::reader_offset(input.file);
    return at < input.file_size ? input.file_size - at : 0;
}

// One of the strip-table messages, "%s" filled with `label`.
[[noreturn]] void strip_table_error(const TiffInput& input, const core::Message& message, const char* label) {
    char text[64];
    std::snprintf(text, sizeof text, message.text, label);
    tiff_error(input, core::Message{text, message.kind});
}

// StripOffsets or StripByteCounts. The values lie in the entry itself when
// they fit its 4 bytes (two SHORTs, one LONG), otherwise at the offset there.
// The table is checked against the file before it is allocated, so a huge
// count in a small file ends at once with the message its reading would give.
core::LargeArray<std::uint32_t> read_strip_table(TiffInput& input, std::uint32_t ifd, unsigned tag,
                                                 std::uint64_t strip_count, const char* label) {
    unsigned type = find_tag(input, ifd, tag);
    if (type != type_short && type != type_long) strip_table_error(input, message::missing_strip_table, label);
    if (input.read_u32(input) != strip_count) strip_table_error(input, message::bad_number_of_strips, label);
    unsigned value_size = type == type_short ? 2 : 4;
    if (strip_count * value_size > 4) seek_input(input, input.read_u32(input));
    if (strip_count * value_size > bytes_left(input)) end_of_file(input);

    core::LargeArray<std::uint32_t> table = core::allocate_array<std::uint32_t>(strip_count);
    if (!table) strip_table_error(input, message::no_memory_for_strip_table, label);
    auto read_value = type == type_short ? input.read_u16 : input.read_u32;
    for (std::uint64_t s = 0; s < strip_count; ++s) table[s] = read_value(input);
    return table;
}

void read_description(TiffInput& input, std::uint32_t ifd, std::optional<std::string>& description) {
    description.reset();
    if (find_tag(input, ifd, tag_image_description) != type_ascii) return;
    std::uint32_t count = input.read_u32(input);
    if (count > 4) seek_input(input, input.read_u32(input));
    // A count beyond the end of the file cannot be read in full; say so
    // before asking for the memory.
    if (count > bytes_left(input)) tiff_error(input, message::missing_image_description);
    std::string text;
    try {
        text.resize(count);
    } catch (const std::bad_alloc&) {
        tiff_error(input, message::no_memory_for_description);
    } catch (const std::length_error&) {
        tiff_error(input, message::no_memory_for_description);
    }
    if (core::read_bytes(input.file, reinterpret_cast<unsigned char*>(text.data()), count) < count)
        tiff_error(input, message::missing_image_description);
    text.resize(std::min<std::size_t>(text.find('\0'), text.size()));
    description = std::move(text);
}

// How the strips of an image are stored, from the decoding tags: every
// check before any sample is decoded.
struct StripLayout {
    std::uint64_t rows_per_strip = 0;
    bool differencing = false;  // Predictor 2
    core::LargeArray<std::uint32_t> offsets;
    core::LargeArray<std::uint32_t> byte_counts;
};

StripLayout read_strip_layout(TiffInput& input, std::uint32_t ifd, std::uint32_t width, std::uint32_t height) {
    switch (short_tag(input, ifd, tag_compression, compression_none)) {
        case compression_none: input.decoder = &uncompressed_decoder; break;
        case compression_lzw: input.decoder = &lzw_decoder; break;
        case compression_packbits: input.decoder = &packbits_decoder; break;
        default: tiff_error(input, message::unknown_compression);
    }
    std::uint32_t photometric = short_tag(input, ifd, tag_photometric, photometric_absent);
    if (photometric != photometric_white_is_zero && photometric != photometric_black_is_zero &&
        photometric != photometric_palette && photometric != photometric_mask)
        tiff_error(input, message::bad_photometric);
    switch (short_tag(input, ifd, tag_fill_order, fill_order_msb_first)) {
        case fill_order_msb_first: input.fill_order = identity_fill_order.data(); break;
        case fill_order_lsb_first: input.fill_order = reversed_fill_order.data(); break;
        default: tiff_error(input, message::unknown_fill_order);
    }
    if (short_tag(input, ifd, tag_samples_per_pixel, 1) != 1) tiff_error(input, message::bad_samples_per_pixel);
    StripLayout layout;
    layout.rows_per_strip = long_tag(input, ifd, tag_rows_per_strip, height);
    if (layout.rows_per_strip == 0) tiff_error(input, message::bad_rows_per_strip);
    if (short_tag(input, ifd, tag_planar_configuration, planar_chunky) != planar_chunky)
        tiff_error(input, message::bad_planar_configuration);
    switch (short_tag(input, ifd, tag_predictor, predictor_none)) {
        case predictor_none: break;
        case predictor_horizontal: layout.differencing = true; break;
        default: tiff_error(input, message::unknown_predictor);
    }

    // An image that could never be had fails here, before the strip tables;
    // the memory itself is taken only once they have been read, so a small
    // file whose tables are short never holds the image it claims.
    if (!core::image_size_allowed(static_cast<int>(width), static_cast<int>(height)))
        tiff_error(input, message::no_memory_for_cell);
    std::uint64_t strip_count = (height + layout.rows_per_strip - 1) / layout.rows_per_strip;
    layout.offsets = read_strip_table(input, ifd, tag_strip_offsets, strip_count, "offset");
    layout.byte_counts = read_strip_table(input, ifd, tag_strip_byte_counts, strip_count, "bytes count");
    return layout;
}

// Decodes every strip into `rows`, which hold the image; no checks but the
// decoders' own.
void decode_strips(TiffInput& input, const StripLayout& layout, unsigned bits, RowUnpacker unpack_words,
                   core::ImageRows& rows) {
    unsigned char chunk[chunk_size];
    RowSource source{input, chunk};
    const RowUnpacker unpack_row = bits == 8 ? unpack_8 : bits == 16 ? unpack_words : unpack_packed;
    const StripDecoder& decoder = *input.decoder;
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
    const auto width = static_cast<std::uint32_t>(rows.width);
    const auto height = static_cast<std::uint32_t>(rows.height);
    for (std::uint32_t r = 0; r < height; ++r) {
        if (r % layout.rows_per_strip == 0) {
            std::uint64_t s = r / layout.rows_per_strip;
            decoder.begin_strip(input, layout.offsets[s], layout.byte_counts[s]);
        }
        std::uint16_t* row = rows.row(static_cast<int>(r));
        unpack_row(source, row, width, bits);
        if (r + 1 == height || (r + 1) % layout.rows_per_strip == 0) decoder.end_strip(input);
        if (layout.differencing) undo_differencing(row, width, mask, input.vectors);
    }
}

// The header and the first directory's size and depth: every call's checks.
// `unpack_words` receives the 16-bit row unpacker of the file's byte order.
std::uint32_t read_header(TiffInput& input, TiffInfo& info, RowUnpacker* unpack_words) {
    unsigned mark = read_byte(input);
    if (mark == mark_little_endian) {
        input.read_u16 = read_u16_little;
        input.read_u32 = read_u32_little;
        *unpack_words = unpack_16<false>;
    } else if (mark == mark_big_endian) {
        input.read_u16 = read_u16_big;
        input.read_u32 = read_u32_big;
        *unpack_words = unpack_16<true>;
    } else {
        tiff_error(input, message::bad_magic_number);
    }
    if (read_byte(input) != mark) tiff_error(input, message::bad_magic_number);
    if (input.read_u16(input) != tiff_magic) tiff_error(input, message::bad_magic_number);
    std::uint32_t ifd = input.read_u32(input);

    info.width = long_tag(input, ifd, tag_image_width, 0);
    if (info.width == 0) tiff_error(input, message::missing_image_size);
    info.height = long_tag(input, ifd, tag_image_length, 0);
    if (info.height == 0) tiff_error(input, message::missing_image_size);
    if ((info.width | info.height) & 0x80000000u) tiff_error(input, message::too_large_image_size);
    std::uint32_t bits_per_sample = short_tag(input, ifd, tag_bits_per_sample, 1);
    if (bits_per_sample < 1 || bits_per_sample > 16) tiff_error(input, message::bad_bits_per_sample);
    info.bits = static_cast<int>(bits_per_sample);
    return ifd;
}

// Whether the directory at `ifd` links to another; false wherever the file
// cannot tell (it ends first).
bool links_further(TiffInput& input, std::uint32_t ifd) {
    if (!core::seek_reader(input.file, ifd)) return false;
    int first = core::next_byte(input.file);
    int second = core::next_byte(input.file);
    if (first < 0 || second < 0) return false;
    std::uint64_t entries =
        static_cast<std::uint64_t>(input.read_u16 == read_u16_little ? first | second << 8 : first << 8 | second);
    if (!core::seek_reader(input.file, std::uint64_t{ifd} + 2 + 12 * entries)) return false;
    unsigned char link[4];
    if (core::read_bytes(input.file, link, 4) < 4) return false;
    return (link[0] | link[1] | link[2] | link[3]) != 0;
}

}  // namespace

TiffInfo read_tiff_info(const char* path, bool with_description) {
    TiffInput input;
    open_input(input, path);
    TiffInfo info;
    RowUnpacker unpack_16_in_file_order = nullptr;
    std::uint32_t ifd = read_header(input, info, &unpack_16_in_file_order);
    if (with_description) read_description(input, ifd, info.description);
    info.more_images = links_further(input, ifd);
    return info;
}

void read_tiff(const char* path, TiffImage& image, const core::Warnings& warnings, core::VectorLevel vectors) {
    TiffInput input;
    input.warnings = warnings;
    input.vectors = vectors;
    open_input(input, path);
    TiffInfo info;
    RowUnpacker unpack_16_in_file_order = nullptr;
    std::uint32_t ifd = read_header(input, info, &unpack_16_in_file_order);
    StripLayout layout = read_strip_layout(input, ifd, info.width, info.height);
    core::allocate_image(image.rows, static_cast<int>(info.width), static_cast<int>(info.height),
                         {&message::no_memory_for_cell, input.path});
    image.bits = info.bits;
    decode_strips(input, layout, static_cast<unsigned>(info.bits), unpack_16_in_file_order, image.rows);
}

}  // namespace imagefile
