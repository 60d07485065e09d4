// The TIFF reader's state for one file, and its three strip decoders:
// uncompressed, LZW and PackBits behind one set of operations,
// `StripDecoder`, which the reader picks once per file by Compression and
// never tests again. Every operation receives the state, `TiffInput`: the
// open file, the strip's remaining byte count, the fill order, the byte order
// and the decoders' own state. read_tiff (tiff_read.h) makes one per call;
// nothing carries over from one file to the next.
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
#include "imagefile/failure.h"
#include "imagefile/vector_path.h"

namespace imagefile::tiff {

struct TiffInput;

struct StripDecoder {
    void (*begin_strip)(TiffInput& input, std::uint32_t offset, std::uint32_t byte_count);  // seek, count, reset
    int (*next_byte)(TiffInput& input);  // the next decoded byte, 0 to 255
    void (*next_bytes)(TiffInput& input, unsigned char* out, std::size_t count);  // the next `count` bytes
    void (*end_strip)(TiffInput& input);  // after a strip's last row: warns about data the rows left
};

extern const StripDecoder uncompressed_decoder;  // Compression 1
extern const StripDecoder lzw_decoder;           // Compression 5
extern const StripDecoder packbits_decoder;      // Compression 32773

// LZW (tiff_decode.cpp explains the codes and the packed table entries).
namespace lzw {
constexpr unsigned code_clear = 256;                              // resets the code width; a literal must follow
constexpr unsigned code_end = 257;                                // end of the strip's data
constexpr unsigned code_first = 258;                              // first string-table entry
constexpr unsigned code_limit = 4096;                             // table size; 12-bit codes
constexpr unsigned bits_min = 9;                                  // code width after a clear code
constexpr unsigned bits_max = 12;                                 // widest code
constexpr unsigned longest_string = code_limit - code_first + 1;  // bytes of code 4095's string
}  // namespace lzw

struct LzwState {
    std::uint32_t accumulator;                  // raw bits, the newest at the low end
    std::int32_t available;                     // bits at the low end of the accumulator not yet consumed
    std::uint32_t width;                        // bits per code, bits_min to bits_max
    std::uint32_t mask;                         // 2^width - 1
    std::uint32_t pending;                      // bytes of `string` not yet delivered
    std::uint32_t previous;                     // code decoded last; code_clear after a clear and at strip start
    std::uint32_t next;                         // next free table entry, code_first to code_limit
    std::uint64_t table[lzw::code_limit];       // 0 to 255: the bytes themselves; code_first up: strings
    std::uint32_t string_length;                // bytes in `string`
    unsigned char string[lzw::longest_string];  // a string the rows take only part of, first byte first
};

struct PackBitsState {
    std::int32_t run;      // > 0: literal bytes still to come; < 0: repeats still to come
    unsigned char repeat;  // the byte of a repeat run
};

// What the reader knows about the file being read.
struct TiffInput {
    const char* path = nullptr;                       // named in every message
    Warnings warnings;                                // where tiff_warning goes
    VectorPath vectors = VectorPath::portable;        // the predictor's path
    ByteReader file;                                  // the open TIFF file
    std::uint64_t file_size = UINT64_MAX;             // bytes in the file (unknown: UINT64_MAX)
    std::uint32_t (*read_u16)(TiffInput&) = nullptr;  // a header value in the file's byte order
    std::uint32_t (*read_u32)(TiffInput&) = nullptr;
    const StripDecoder* decoder = nullptr;      // chosen by Compression
    const unsigned char* fill_order = nullptr;  // maps every raw strip byte (FillOrder)
    std::uint32_t remaining = 0;                // raw bytes of the current strip not yet taken
    LzwState lzw{};                             // the decoders' own state, set by begin_strip
    PackBitsState packbits{};
};

// Throws the failure "path : message".
[[noreturn]] void tiff_error(const TiffInput& input, const char* message);
// Hands "path : message" to the caller's warnings; reading goes on.
void tiff_warning(const TiffInput& input, const char* message);
// "path : unexpected end of file.".
[[noreturn]] void end_of_file(const TiffInput& input);

// Opens `path` into `input`; "file not found." when it cannot be opened.
void open_input(TiffInput& input, const char* path);

// The next byte of the file (header, directory, tables); at its end
// "unexpected end of file.".
unsigned read_byte(TiffInput& input);

// Moves to `offset` from the start of the file: the one place where the
// reader seeks. An offset past the end of the file is no error here; it
// shows up as "unexpected end of file." at the first read. A stream that
// cannot be positioned at all fails with that message at once.
void seek_input(TiffInput& input, std::uint64_t offset);

// FillOrder 1 and 2: the identity, and the bit reversal of every byte.
extern const std::array<unsigned char, 256> identity_fill_order;
extern const std::array<unsigned char, 256> reversed_fill_order;

// The next raw byte of the current strip, fill order applied. `exhausted` is
// the decoder's message for a strip whose byte count is used up.
inline unsigned read_raw_byte(TiffInput& input, const char* exhausted) {
    if (input.remaining == 0) tiff_error(input, exhausted);
    --input.remaining;
    int byte = next_byte(input.file);
    if (byte < 0) end_of_file(input);
    return input.fill_order[byte];
}

// `count` raw bytes at once, with the messages of read_raw_byte in the order
// that byte-by-byte reading would give them.
void read_raw_bytes(TiffInput& input, unsigned char* out, std::size_t count, const char* exhausted);

// Horizontal differencing (Predictor 2) undone in one row of `width`
// samples: from left to right, each sample becomes its sum with its restored
// left neighbour, modulo 2^bits (`mask` is 2^bits - 1). That is a prefix
// sum, which on the vector paths (SSE2, which every x86-64 has, serves them
// all) is taken eight samples at a time modulo 2^16 and masked afterwards:
// the same sums, since 2^bits divides 2^16. The portable path is the plain
// loop.
void undo_differencing(std::uint16_t* row, std::uint32_t width, std::uint16_t mask, VectorPath vectors);

}  // namespace imagefile::tiff
