/*
 * Provides the file access that every TIFF strip decoder shares: opening and measuring the file,
 * byte reads and seeks that fail at end of file, the two fill-order tables, and raw strip reads
 * counted against the strip's byte count. The uncompressed decoder is built directly on these.
 * Failures and warnings name the file's path, and failures also carry the stream's system error
 * number.
 */
#include "imagefile/tiff_input.h"

#include <cerrno>
#include <cstdio>

#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/messages.h"

namespace imagefile::tiff {

// A read the system refused (the path names a directory) leaves its error
// with the failure.
void tiff_error(const TiffInput& input, const core::Message& message) {
    // The stream's stored error number travels with the failure, so a refused read reports the
    // system's reason.
    core::file_error(input.path, message, input.file.error_number);
}

void tiff_warning(const TiffInput& input, const core::Message& message) {
    core::warn(input.warnings, input.path, message);
}

void end_of_file(const TiffInput& input) { tiff_error(input, core::message::unexpected_end_of_file); }

// Size of the open file, so that tables and texts can be checked against it
// before memory is set aside for them; UINT64_MAX when the stream cannot tell.
static std::uint64_t measure_file(std::FILE* file) {
    std::uint64_t size = UINT64_MAX;
    // Seeking to the end and asking the position gives the size; for example, a 1000-byte file
    // gives 1000.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long end = std::ftell(file);
        if (end >= 0) size = static_cast<std::uint64_t>(end);
    }
    // If the stream cannot return to its start, the size is reported as unknown, since later reads
    // would begin at the wrong place.
    if (std::fseek(file, 0, SEEK_SET) != 0) size = UINT64_MAX;
    // Clears the end-of-file and error flags the probing may have set, so the first real read is
    // not affected.
    std::clearerr(file);
    return size;
}

void open_input(TiffInput& input, const char* path) {
    input.path = path;
    if (!core::open_reader(input.file, path)) core::file_error(path, core::message::file_not_found, errno);
    // Measured right after opening, while the stream still stands at offset 0.
    input.file_size = measure_file(input.file.file);
}

unsigned read_byte(TiffInput& input) {
    int byte = core::next_byte(input.file);
    if (byte < 0) end_of_file(input);
    return static_cast<unsigned>(byte);
}

void seek_input(TiffInput& input, std::uint64_t offset) {
    // A stream that cannot be positioned fails as end of file at once.
    if (!core::seek_reader(input.file, offset)) end_of_file(input);
}

static constexpr std::array<unsigned char, 256> fill_table(bool reversed) {
    std::array<unsigned char, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned mapped = byte;
        if (reversed) {
            // Bit k of the input becomes bit 7-k; for example, 0x01 maps to 0x80 and 0x06 maps to
            // 0x60.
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

void read_raw_bytes(TiffInput& input, unsigned char* out, std::size_t count, const core::Message& exhausted) {
    // Reads no more than the strip has left; for example, with 3 bytes left and 5 asked, 3 are
    // read.
    std::size_t available = std::min<std::size_t>(count, input.remaining);
    std::size_t got = core::read_bytes(input.file, out, available);
    input.remaining -= static_cast<std::uint32_t>(got);
    // A file that ends inside the strip's counted bytes fails as end of file before the exhausted
    // message. Byte-by-byte reading would meet the two failures in that same order.
    if (got < available) end_of_file(input);
    // The identity table is recognised by its address, so FillOrder 1 costs no per-byte lookup.
    if (input.fill_order != identity_fill_order.data())
        for (std::size_t k = 0; k < got; ++k) out[k] = input.fill_order[out[k]];
    if (available < count) tiff_error(input, exhausted);
}

void seek_strip(TiffInput& input, std::uint32_t offset, std::uint32_t byte_count) {
    seek_input(input, offset);
    // Only the byte count is reset; any decoder state is left to each decoder's own begin_strip.
    input.remaining = byte_count;
}

// ---------------------------------------------------------------- uncompressed

namespace {

// The message used when the rows ask for more bytes than the strip's byte count holds.
constexpr const core::Message& uncompressed_exhausted = message::too_few_codes;

int uncompressed_next_byte(TiffInput& input) {
    return static_cast<int>(read_raw_byte(input, uncompressed_exhausted));
}

void uncompressed_next_bytes(TiffInput& input, unsigned char* out, std::size_t count) {
    read_raw_bytes(input, out, count, uncompressed_exhausted);
}

void uncompressed_end_strip(TiffInput& input) {
    // Bytes the rows left unread in a strip only produce a warning; decoding goes on.
    if (input.remaining != 0) tiff_warning(input, message::too_many_codes);
}

}  // namespace

// The uncompressed decoder keeps no state, so seek_strip serves directly as its begin_strip.
const StripDecoder uncompressed_decoder = {seek_strip, uncompressed_next_byte, uncompressed_next_bytes,
                                           uncompressed_end_strip};

}  // namespace imagefile::tiff
