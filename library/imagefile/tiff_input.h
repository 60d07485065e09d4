// The TIFF reader's state for one file and its three strip decoders:
// uncompressed, LZW and PackBits behind one set of operations,
// `StripDecoder`, which the reader picks once per file by Compression and
// never tests again. Every operation receives the state, `TiffInput`: the
// open file, the strip's remaining byte count, the fill order, the byte order
// and storage for the decoder's own state, which only that decoder knows:
// a new decoder touches its own files and the table of decoders, nothing
// here. read_tiff (tiff_read.h) makes one per call;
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
#include <new>
#include <type_traits>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/vector_level.h"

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

// Bytes for the state of any decoder (LZW's string table is the largest).
inline constexpr std::size_t codec_state_size = 40 * 1024;

// What the reader knows about the file being read.
struct TiffInput {
    const char* path = nullptr;                               // named in every message
    core::Warnings warnings;                                  // where tiff_warning goes
    core::VectorLevel vectors = core::VectorLevel::portable;  // the predictor's vector level
    core::ByteReader file;                                    // the open TIFF file
    std::uint64_t file_size = UINT64_MAX;                     // bytes in the file (unknown: UINT64_MAX)
    std::uint32_t (*read_u16)(TiffInput&) = nullptr;          // a header value in the file's byte order
    std::uint32_t (*read_u32)(TiffInput&) = nullptr;
    const StripDecoder* decoder = nullptr;      // chosen by Compression
    const unsigned char* fill_order = nullptr;  // maps every raw strip byte (FillOrder)
    std::uint32_t remaining = 0;                // raw bytes of the current strip not yet taken
    alignas(std::max_align_t) unsigned char codec_storage[codec_state_size];  // the decoder's state (codec_state)
};

// The decoder's state of type `State` in input.codec_storage. begin_strip
// calls start_codec_state, which begins its life (trivial types: no bytes
// are written) and then sets what a strip starts with; the other operations
// call codec_state.
template <class State>
State& start_codec_state(TiffInput& input) {
    static_assert(sizeof(State) <= codec_state_size && alignof(State) <= alignof(std::max_align_t));
    static_assert(std::is_trivially_default_constructible_v<State> && std::is_trivially_destructible_v<State>);
    return *::new (static_cast<void*>(input.codec_storage)) State;
}
template <class State>
State& codec_state(TiffInput& input) {
    return *std::launder(reinterpret_cast<State*>(input.codec_storage));
}

// Throws the failure "path : message".
[[noreturn]] void tiff_error(const TiffInput& input, const core::Message& message);
// Hands "path : message" to the caller's warnings; reading goes on.
void tiff_warning(const TiffInput& input, const core::Message& message);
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
inline unsigned read_raw_byte(TiffInput& input, const core::Message& exhausted) {
    if (input.remaining == 0) tiff_error(input, exhausted);
    --input.remaining;
    int byte = core::next_byte(input.file);
    if (byte < 0) end_of_file(input);
    return input.fill_order[byte];
}

// `count` raw bytes at once, with the messages of read_raw_byte in the order
// that byte-by-byte reading would give them.
void read_raw_bytes(TiffInput& input, unsigned char* out, std::size_t count, const core::Message& exhausted);

// Moves to a strip and sets its byte count: the part of begin_strip that
// every decoder shares.
void seek_strip(TiffInput& input, std::uint32_t offset, std::uint32_t byte_count);

}  // namespace imagefile::tiff
