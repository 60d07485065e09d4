// Strip decoders of the TIFF reader (tiff_read.h): uncompressed, LZW and
// PackBits behind one set of operations, `StripDecoder`, which the reader
// picks once per file by Compression and never tests again.
//
// Decoding is lazy: a decoder reads a new code or run header only when the
// rows ask for bytes that it has not delivered yet, so nothing beyond what the
// rows need is ever looked at, and `end_strip` can tell exactly what the rows
// left unused. Within a strip the decoded stream runs on across rows; every
// strip starts afresh. The decoders work in fixed-size tables and never
// allocate.
//
// Raw strip bytes are counted against the strip's StripByteCounts entry and
// mapped through the fill-order table before a decoder looks at them, so
// FillOrder 2 reverses the bits of every compressed byte before any code or
// header is assembled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imagefile/byte_stream.h"

namespace imagefile::tiff {

// What the reader knows about the file being read; one file at a time.
struct TiffInput {
    const char* path = nullptr;                 // named in every message
    ByteReader file;                            // the open TIFF file
    std::uint64_t file_size = UINT64_MAX;       // bytes in the file (unknown: UINT64_MAX)
    std::uint32_t remaining = 0;                // raw bytes of the current strip not yet taken
    const unsigned char* fill_order = nullptr;  // maps every raw strip byte
};
extern TiffInput tiff_input;

// "path : message" and exit status 1.
[[noreturn]] void tiff_error(const char* message);
// "path : message (warning)."; reading goes on.
void tiff_warning(const char* message);

// FillOrder 1 and 2: the identity, and the bit reversal of every byte.
extern const std::array<unsigned char, 256> identity_fill_order;
extern const std::array<unsigned char, 256> reversed_fill_order;

// The next raw byte of the current strip, fill order applied. `exhausted` is
// the decoder's message for a strip whose byte count is used up.
[[noreturn]] void end_of_file();
inline unsigned read_raw_byte(const char* exhausted) {
    TiffInput& input = tiff_input;
    if (input.remaining == 0) tiff_error(exhausted);
    --input.remaining;
    int byte = next_byte(input.file);
    if (byte < 0) end_of_file();
    return input.fill_order[byte];
}

// `count` raw bytes at once, with the messages of read_raw_byte in the order
// that byte-by-byte reading would give them.
void read_raw_bytes(unsigned char* out, std::size_t count, const char* exhausted);

// Moves to a strip and sets its byte count; the part of begin_strip that
// every decoder shares. Seeks are not checked: an offset past the end of the
// file shows up as "unexpected end of file." at the first read.
void seek_strip(std::uint32_t offset, std::uint32_t byte_count);

struct StripDecoder {
    void (*begin_strip)(std::uint32_t offset, std::uint32_t byte_count);  // seek, count, reset
    int (*next_byte)();                                    // the next decoded byte, 0 to 255
    void (*next_bytes)(unsigned char* out, std::size_t count);  // the next `count` decoded bytes
    void (*end_strip)();  // after a strip's last row: warns about data the rows left
};

extern const StripDecoder uncompressed_decoder;  // Compression 1
extern const StripDecoder lzw_decoder;           // Compression 5
extern const StripDecoder packbits_decoder;      // Compression 32773

}  // namespace imagefile::tiff
