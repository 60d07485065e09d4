#include "imagefile/tiff_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "imagefile/byte_stream.h"
#include "imagefile/fatal.h"
#include "imagefile/tiff_decode.h"
#include "imagefile/vector_path.h"

namespace imagefile {

namespace tiff {

TiffInput tiff_input;

void tiff_error(const char* message) { file_error(tiff_input.path, message); }

void tiff_warning(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s : %s (warning).\n", tiff_input.path, message);
}

void end_of_file() { tiff_error("unexpected end of file."); }

static constexpr std::array<unsigned char, 256> fill_table(bool reversed) {
    std::array<unsigned char, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned mapped = byte;
        if (reversed) {
            mapped = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (byte & (1u << bit)) mapped |= 0x80u >> bit;
        }
        table[byte] = static_cast<unsigned char>(mapped);
    }
    return table;
}
constexpr std::array<unsigned char, 256> identity_fill_order = fill_table(false);
constexpr std::array<unsigned char, 256> reversed_fill_order = fill_table(true);

void read_raw_bytes(unsigned char* out, std::size_t count, const char* exhausted) {
    TiffInput& input = tiff_input;
    std::size_t available = std::min<std::size_t>(count, input.remaining);
    std::size_t got = read_bytes(input.file, out, available);
    input.remaining -= static_cast<std::uint32_t>(got);
    if (got < available) end_of_file();
    if (input.fill_order != identity_fill_order.data())
        for (std::size_t k = 0; k < got; ++k) out[k] = input.fill_order[out[k]];
    if (available < count) tiff_error(exhausted);
}

void seek_strip(std::uint32_t offset, std::uint32_t byte_count) {
    seek_reader(tiff_input.file, offset);
    tiff_input.remaining = byte_count;
}

static constexpr const char* uncompressed_exhausted = "too few codes.";

static int uncompressed_next_byte() { return static_cast<int>(read_raw_byte(uncompressed_exhausted)); }

static void uncompressed_next_bytes(unsigned char* out, std::size_t count) {
    read_raw_bytes(out, count, uncompressed_exhausted);
}

static void uncompressed_end_strip() {
    if (tiff_input.remaining != 0) tiff_warning("too many codes");
}

const StripDecoder uncompressed_decoder = {seek_strip, uncompressed_next_byte, uncompressed_next_bytes,
                                           uncompressed_end_strip};

}  // namespace tiff

namespace {

using namespace tiff;

// Field types.
constexpr unsigned type_ascii = 2;
constexpr unsigned type_short = 3;
constexpr unsigned type_long = 4;

// Tags.
constexpr unsigned tag_image_width = 256;
constexpr unsigned tag_image_length = 257;
constexpr unsigned tag_bits_per_sample = 258;
constexpr unsigned tag_compression = 259;
constexpr unsigned tag_photometric = 262;
constexpr unsigned tag_fill_order = 266;
constexpr unsigned tag_image_description = 270;
constexpr unsigned tag_strip_offsets = 273;
constexpr unsigned tag_samples_per_pixel = 277;
constexpr unsigned tag_rows_per_strip = 278;
constexpr unsigned tag_strip_byte_counts = 279;
constexpr unsigned tag_planar_configuration = 284;
constexpr unsigned tag_predictor = 317;

constexpr unsigned mark_little_endian = 0x49;  // "II"
constexpr unsigned mark_big_endian = 0x4D;     // "MM"
constexpr unsigned tiff_magic = 42;

unsigned read_byte() {
    int byte = next_byte(tiff_input.file);
    if (byte < 0) end_of_file();
    return static_cast<unsigned>(byte);
}

std::uint32_t read_u16_little() {
    std::uint32_t low = read_byte();
    return low | read_byte() << 8;
}
std::uint32_t read_u16_big() {
    std::uint32_t high = read_byte();
    return high << 8 | read_byte();
}
std::uint32_t read_u32_little() {
    std::uint32_t low = read_u16_little();
    return low | read_u16_little() << 16;
}
std::uint32_t read_u32_big() {
    std::uint32_t high = read_u16_big();
    return high << 16 | read_u16_big();
}

// Decoded bytes go through a fixed buffer of this size on their way to the
// rows; it is even, so the two bytes of a 16-bit sample never straddle it.
constexpr std::size_t chunk_size = 1 << 15;
unsigned char chunk[chunk_size];

using RowUnpacker = void (*)(std::uint16_t* row, std::size_t width, unsigned bits);

// The operations chosen once per file: the byte order of the header fields
// and of 16-bit samples, the strip decoder, and the row unpacker for the depth.
struct FileSlots {
    std::uint32_t (*read_u16)();
    std::uint32_t (*read_u32)();
    RowUnpacker unpack_16;  // 16-bit samples in the file's byte order
    const StripDecoder* decoder;
    RowUnpacker unpack_row;
};
FileSlots slots;

void unpack_8(std::uint16_t* row, std::size_t width, unsigned) {
    for (std::size_t x = 0; x < width;) {
        std::size_t count = std::min(chunk_size, width - x);
        slots.decoder->next_bytes(chunk, count);
        for (std::size_t k = 0; k < count; ++k) row[x + k] = chunk[k];
        x += count;
    }
}

template <bool big_endian>
void unpack_16(std::uint16_t* row, std::size_t width, unsigned) {
    for (std::size_t x = 0; x < width;) {
        std::size_t count = std::min(chunk_size / 2, width - x);
        slots.decoder->next_bytes(chunk, 2 * count);
        for (std::size_t k = 0; k < count; ++k) {
            unsigned first = chunk[2 * k];
            unsigned second = chunk[2 * k + 1];
            row[x + k] = static_cast<std::uint16_t>(big_endian ? first << 8 | second : second << 8 | first);
        }
        x += count;
    }
}

// Other depths: the row is a bit string, most significant bit first, each
// sample the next `bits` bits; the row starts on a fresh byte and the unused
// low bits of its last byte are dropped. The byte order plays no part.
void unpack_packed(std::uint16_t* row, std::size_t width, unsigned bits) {
    std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    std::uint32_t mask = (1u << bits) - 1;
    std::uint32_t accumulator = 0;
    unsigned unused = 0;
    std::size_t x = 0;
    while (row_bytes > 0) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, row_bytes));
        slots.decoder->next_bytes(chunk, count);
        row_bytes -= count;
        for (std::size_t k = 0; k < count; ++k) {
            accumulator = accumulator << 8 | chunk[k];
            unused += 8;
            while (unused >= bits && x < width) {
                unused -= bits;
                row[x++] = static_cast<std::uint16_t>((accumulator >> unused) & mask);
            }
        }
    }
}

// Horizontal differencing undone: from left to right, each sample becomes
// its sum with its restored left neighbour, modulo 2^bits. That is a prefix
// sum, which on x86-64 (SSE2 is part of it) is taken eight samples at a time
// modulo 2^16 and masked afterwards: the same sums, since 2^bits divides 2^16.
void undo_differencing(std::uint16_t* row, std::uint32_t width, std::uint16_t mask) {
    std::uint32_t x = 1;
#if defined(IMAGEFILE_VECTOR_PATH)
    __m128i carry = _mm_set1_epi16(static_cast<short>(row[0]));  // the restored sample left of the eight
    const __m128i masks = _mm_set1_epi16(static_cast<short>(mask));
    for (; x + 8 <= width; x += 8) {
        __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
        sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
        sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
        sums = _mm_and_si128(_mm_add_epi16(sums, carry), masks);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), sums);
        __m128i last = _mm_shufflehi_epi16(sums, 0xFF);
        carry = _mm_unpackhi_epi64(last, last);
    }
#endif
    for (; x < width; ++x) row[x] = static_cast<std::uint16_t>((row[x - 1] + row[x]) & mask);
}

// Reads the entries of the IFD in file order up to the first one with `tag`;
// returns its field type, the file standing at its count, or 0 when there is
// none. Every lookup starts at the IFD again, so the entries need not be
// sorted.
unsigned find_tag(std::uint32_t ifd, unsigned tag) {
    seek_reader(tiff_input.file, ifd);
    std::uint32_t entries = slots.read_u16();
    for (std::uint32_t k = 0; k < entries; ++k) {
        std::uint32_t entry_tag = slots.read_u16();
        std::uint32_t type = slots.read_u16();
        if (entry_tag == tag) return type;
        slots.read_u32();
        slots.read_u32();
    }
    return 0;
}

// A tag in another form than the one taken (a LONG where a SHORT is wanted,
// more than one value) counts as absent.
std::uint32_t short_tag(std::uint32_t ifd, unsigned tag, std::uint32_t absent) {
    if (find_tag(ifd, tag) != type_short || slots.read_u32() != 1) return absent;
    return slots.read_u16();
}

std::uint32_t long_tag(std::uint32_t ifd, unsigned tag, std::uint32_t absent) {
    unsigned type = find_tag(ifd, tag);
    if (type != type_short && type != type_long) return absent;
    if (slots.read_u32() != 1) return absent;
    return type == type_short ? slots.read_u16() : slots.read_u32();
}

// Bytes of the file from the current position on; 0 past its end.
std::uint64_t bytes_left() {
    std::uint64_t at = reader_offset(tiff_input.file);
    return at < tiff_input.file_size ? tiff_input.file_size - at : 0;
}

std::string strip_message(const char* format, const char* label) {
    char text[64];
    std::snprintf(text, sizeof text, format, label);
    return text;
}

// StripOffsets or StripByteCounts. The values lie in the entry itself when
// they fit its 4 bytes (two SHORTs, one LONG), otherwise at the offset there.
// The table is checked against the file before it is allocated, so a huge
// count in a small file ends at once with the message its reading would give.
std::unique_ptr<std::uint32_t[]> read_strip_table(std::uint32_t ifd, unsigned tag,
                                                  std::uint64_t strip_count, const char* label) {
    unsigned type = find_tag(ifd, tag);
    if (type != type_short && type != type_long)
        tiff_error(strip_message("missing strip %s.", label).c_str());
    if (slots.read_u32() != strip_count) tiff_error(strip_message("bad number of strip %s.", label).c_str());
    unsigned value_size = type == type_short ? 2 : 4;
    if (strip_count * value_size > 4) seek_reader(tiff_input.file, slots.read_u32());
    if (strip_count * value_size > bytes_left()) end_of_file();

    std::unique_ptr<std::uint32_t[]> table(new (std::nothrow) std::uint32_t[strip_count]);
    if (!table) tiff_error(strip_message("no allocatable memory for strip %s.", label).c_str());
    auto read_value = type == type_short ? slots.read_u16 : slots.read_u32;
    for (std::uint64_t s = 0; s < strip_count; ++s) table[s] = read_value();
    return table;
}

void read_description(std::uint32_t ifd, std::optional<std::string>& description) {
    description.reset();
    if (find_tag(ifd, tag_image_description) != type_ascii) return;
    std::uint32_t count = slots.read_u32();
    if (count > 4) seek_reader(tiff_input.file, slots.read_u32());
    // A count beyond the end of the file cannot be read in full; say so
    // before asking for the memory.
    if (count > bytes_left()) tiff_error("missing image description.");
    std::string text;
    try {
        text.resize(count);
    } catch (const std::bad_alloc&) {
        tiff_error("no allocatable memory for image description.");
    } catch (const std::length_error&) {
        tiff_error("no allocatable memory for image description.");
    }
    if (read_bytes(tiff_input.file, reinterpret_cast<unsigned char*>(text.data()), count) < count)
        tiff_error("missing image description.");
    text.resize(std::min<std::size_t>(text.find('\0'), text.size()));
    description = std::move(text);
}

void read_samples(std::uint32_t ifd, std::uint32_t width, std::uint32_t height, unsigned bits,
                  ImageRows& rows) {
    switch (short_tag(ifd, tag_compression, 1)) {
        case 1: slots.decoder = &uncompressed_decoder; break;
        case 5: slots.decoder = &lzw_decoder; break;
        case 32773: slots.decoder = &packbits_decoder; break;
        default: tiff_error("unknown image compression method.");
    }
    std::uint32_t photometric = short_tag(ifd, tag_photometric, 65535);
    if (photometric != 0 && photometric != 1 && photometric != 3 && photometric != 4)
        tiff_error("bad photometric interpretation.");
    switch (short_tag(ifd, tag_fill_order, 1)) {
        case 1: tiff_input.fill_order = identity_fill_order.data(); break;
        case 2: tiff_input.fill_order = reversed_fill_order.data(); break;
        default: tiff_error("unknown fill order.");
    }
    if (short_tag(ifd, tag_samples_per_pixel, 1) != 1) tiff_error("bad samples per pixel.");
    std::uint64_t rows_per_strip = long_tag(ifd, tag_rows_per_strip, height);
    if (rows_per_strip == 0) tiff_error("bad rows per strip.");
    if (short_tag(ifd, tag_planar_configuration, 1) != 1) tiff_error("bad planar configuration.");
    bool differencing = false;
    switch (short_tag(ifd, tag_predictor, 1)) {
        case 1: break;
        case 2: differencing = true; break;
        default: tiff_error("unknown differencing predictor.");
    }

    if (!allocate_image(rows, static_cast<int>(width), static_cast<int>(height)))
        tiff_error("no allocatable memory for cell.");
    std::uint64_t strip_count = (height + rows_per_strip - 1) / rows_per_strip;
    auto offsets = read_strip_table(ifd, tag_strip_offsets, strip_count, "offset");
    auto byte_counts = read_strip_table(ifd, tag_strip_byte_counts, strip_count, "bytes count");

    slots.unpack_row = bits == 8 ? unpack_8 : bits == 16 ? slots.unpack_16 : unpack_packed;
    const StripDecoder& decoder = *slots.decoder;
    RowUnpacker unpack_row = slots.unpack_row;
    const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
    for (std::uint32_t r = 0; r < height; ++r) {
        if (r % rows_per_strip == 0) {
            std::uint64_t s = r / rows_per_strip;
            decoder.begin_strip(offsets[s], byte_counts[s]);
        }
        std::uint16_t* row = rows.row(static_cast<int>(r));
        unpack_row(row, width, bits);
        if (r + 1 == height || (r + 1) % rows_per_strip == 0) decoder.end_strip();
        if (differencing) undo_differencing(row, width, mask);
    }
}

// Size of the open file, so that tables and texts can be checked against it
// before memory is set aside for them; UINT64_MAX when the stream cannot tell.
std::uint64_t measure_file(std::FILE* file) {
    std::uint64_t size = UINT64_MAX;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long end = std::ftell(file);
        if (end >= 0) size = static_cast<std::uint64_t>(end);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) size = UINT64_MAX;
    std::clearerr(file);
    return size;
}

}  // namespace

void read_tiff(const char* path, std::uint32_t* width, std::uint32_t* height, int* bits, ImageRows* rows,
               std::optional<std::string>* description) {
    TiffInput& input = tiff_input;
    input.path = path;
    if (!open_reader(input.file, path)) tiff_error("file not found.");
    input.file_size = measure_file(input.file.file);

    unsigned mark = read_byte();
    if (mark == mark_little_endian) {
        slots.read_u16 = read_u16_little;
        slots.read_u32 = read_u32_little;
        slots.unpack_16 = unpack_16<false>;
    } else if (mark == mark_big_endian) {
        slots.read_u16 = read_u16_big;
        slots.read_u32 = read_u32_big;
        slots.unpack_16 = unpack_16<true>;
    } else {
        tiff_error("bad magic number.");
    }
    if (read_byte() != mark) tiff_error("bad magic number.");
    if (slots.read_u16() != tiff_magic) tiff_error("bad magic number.");
    std::uint32_t ifd = slots.read_u32();

    std::uint32_t image_width = long_tag(ifd, tag_image_width, 0);
    if (image_width == 0) tiff_error("missing image size.");
    std::uint32_t image_height = long_tag(ifd, tag_image_length, 0);
    if (image_height == 0) tiff_error("missing image size.");
    if ((image_width | image_height) & 0x80000000u) tiff_error("too large image size.");
    std::uint32_t bits_per_sample = short_tag(ifd, tag_bits_per_sample, 1);
    if (bits_per_sample < 1 || bits_per_sample > 16) tiff_error("bad bits per sample.");

    if (width != nullptr) *width = image_width;
    if (height != nullptr) *height = image_height;
    if (bits != nullptr) *bits = static_cast<int>(bits_per_sample);
    if (description != nullptr) read_description(ifd, *description);
    if (rows != nullptr) read_samples(ifd, image_width, image_height, bits_per_sample, *rows);
    close_reader(input.file);
}

}  // namespace imagefile
