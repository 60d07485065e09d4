#include "imagefile/tiff_decode.h"

#include <algorithm>
#include <cstring>

namespace imagefile::tiff {

namespace {

// ---------------------------------------------------------------- LZW

constexpr unsigned code_clear = 256;   // resets the code width; a literal must follow
constexpr unsigned code_end = 257;     // end of the strip's data
constexpr unsigned code_first = 258;   // first string-table entry
constexpr unsigned code_limit = 4096;  // table size; 12-bit codes
constexpr unsigned bits_min = 9;       // code width after a clear code
constexpr unsigned bits_max = 12;      // widest code
constexpr unsigned longest_string = code_limit - code_first + 1;  // bytes of code 4095's string

struct LzwState {
    std::uint32_t accumulator;   // raw bits, the newest at the low end
    std::int32_t available;      // bits at the low end of the accumulator not yet consumed
    std::uint32_t width;         // bits per code, bits_min to bits_max
    std::uint32_t mask;          // 2^width - 1
    std::uint32_t pending;       // bytes of `string` not yet delivered
    std::uint32_t previous;      // code decoded last; code_clear after a clear and at strip start
    std::uint32_t next;          // next free table entry, code_first to code_limit
    std::uint16_t prefix[code_limit];      // string of each code without its final byte
    std::uint8_t final_byte[code_limit];   // last byte of each code's string
    std::uint8_t first_byte[code_limit];   // first byte of each code's string
    std::uint16_t length[code_limit];      // bytes in each code's string
    std::uint32_t string_length;           // bytes in `string`
    unsigned char string[longest_string];  // a string the rows take only part of, first byte first
};

LzwState lzw = [] {
    LzwState state{};
    for (unsigned code = 0; code < 256; ++code) {
        state.final_byte[code] = state.first_byte[code] = static_cast<std::uint8_t>(code);
        state.length[code] = 1;
    }
    return state;
}();

void lzw_begin_strip(std::uint32_t offset, std::uint32_t byte_count) {
    seek_strip(offset, byte_count);
    lzw.available = 0;
    lzw.width = bits_min;
    lzw.mask = (1u << bits_min) - 1;
    lzw.pending = 0;
    lzw.previous = code_clear;
    lzw.next = code_first;
}

// Codes are packed most significant bit first with no alignment; one may span
// two or three bytes.
inline unsigned lzw_read_code() {
    lzw.available -= static_cast<std::int32_t>(lzw.width);
    while (lzw.available < 0) {
        lzw.accumulator = (lzw.accumulator << 8) | read_raw_byte("LZW too few codes.");
        lzw.available += 8;
    }
    return (lzw.accumulator >> lzw.available) & lzw.mask;
}

// Reads codes up to the next one that stands for a string, checks it and
// makes its table entry. Returns the code, whose string is then in the table.
unsigned lzw_decode_code() {
    for (;;) {
        unsigned code = lzw_read_code();
        if (code == code_end) tiff_error("LZW unexpected end of code.");
        if (code == code_clear) {
            lzw.width = bits_min;
            lzw.mask = (1u << bits_min) - 1;
            lzw.previous = code_clear;
            continue;
        }
        if (lzw.previous == code_clear) {
            if (code >= code_clear) tiff_error("LZW bad code after clear code.");
            lzw.next = code_first;  // the table starts afresh; a literal makes no entry
            lzw.previous = code;
            return code;
        }
        if (lzw.next == code_limit) tiff_error("LZW missing clear code.");
        if (code > lzw.next) tiff_error("LZW bad code.");
        // The new entry is the previous string plus the first byte of this
        // one. A code equal to the next free code names that very entry (the
        // previous string followed by its own first byte), so making the
        // entry first lets both cases expand through the table alike.
        unsigned first = code < lzw.next ? lzw.first_byte[code] : lzw.first_byte[lzw.previous];
        unsigned entry = lzw.next;
        lzw.prefix[entry] = static_cast<std::uint16_t>(lzw.previous);
        lzw.final_byte[entry] = static_cast<std::uint8_t>(first);
        lzw.first_byte[entry] = lzw.first_byte[lzw.previous];
        lzw.length[entry] = static_cast<std::uint16_t>(lzw.length[lzw.previous] + 1);
        ++lzw.next;
        // The width grows one code early: TIFF's encoders switch when the
        // table reaches 2^width - 1 entries, not 2^width, and decoders must
        // follow them.
        if (lzw.next == lzw.mask && lzw.width < bits_max) {
            ++lzw.width;
            lzw.mask = lzw.mask * 2 + 1;
        }
        lzw.previous = code;
        return code;
    }
}

// Writes the string of `code` to out[0 .. length), last byte first.
inline void lzw_expand(unsigned code, unsigned char* out) {
    unsigned char* at = out + lzw.length[code];
    while (code >= code_first) {
        *--at = lzw.final_byte[code];
        code = lzw.prefix[code];
    }
    *--at = static_cast<unsigned char>(code);
}

int lzw_next_byte() {
    if (lzw.pending == 0) {
        unsigned code = lzw_decode_code();
        lzw_expand(code, lzw.string);
        lzw.string_length = lzw.pending = lzw.length[code];
    }
    return lzw.string[lzw.string_length - lzw.pending--];
}

void lzw_next_bytes(unsigned char* out, std::size_t count) {
    while (count > 0) {
        if (lzw.pending > 0) {
            std::size_t take = std::min<std::size_t>(lzw.pending, count);
            std::memcpy(out, lzw.string + (lzw.string_length - lzw.pending), take);
            lzw.pending -= static_cast<std::uint32_t>(take);
            out += take;
            count -= take;
            continue;
        }
        unsigned code = lzw_decode_code();
        std::size_t length = lzw.length[code];
        if (length <= count) {  // the whole string goes straight to the rows
            lzw_expand(code, out);
            out += length;
            count -= length;
        } else {
            lzw_expand(code, lzw.string);
            lzw.string_length = lzw.pending = static_cast<std::uint32_t>(length);
        }
    }
}

void lzw_end_strip() {
    if (lzw.pending > 0) {
        tiff_warning("LZW too many data");
        return;
    }
    lzw.available -= static_cast<std::int32_t>(lzw.width);
    while (lzw.available < 0 && tiff_input.remaining != 0) {
        lzw.accumulator = (lzw.accumulator << 8) | read_raw_byte("");
        lzw.available += 8;
    }
    if (tiff_input.remaining != 0) {
        tiff_warning("LZW too many code");
        return;
    }
    // Some encoders write the end code one bit narrower than the width they
    // have just switched to; both forms end the strip.
    if (lzw.available >= 0 && ((lzw.accumulator >> lzw.available) & lzw.mask) == code_end) return;
    if (lzw.available >= -1 && ((lzw.accumulator >> (lzw.available + 1)) & (lzw.mask >> 1)) == code_end)
        return;
    tiff_warning("LZW missing end of code");
}

// ---------------------------------------------------------------- PackBits

constexpr unsigned packbits_no_op = 128;  // a header that stands for nothing

struct PackBitsState {
    std::int32_t run;             // > 0: literal bytes still to come; < 0: repeats still to come
    unsigned char repeat;         // the byte of a repeat run
};

PackBitsState packbits;

constexpr const char* packbits_exhausted = "MPB too few codes.";

void packbits_begin_strip(std::uint32_t offset, std::uint32_t byte_count) {
    seek_strip(offset, byte_count);
    packbits.run = 0;
}

// Reads the next run header and returns the run's first byte: a header n of 0
// to 127 announces n+1 literal bytes, a header h of 129 to 255 the next byte
// 257-h times.
inline unsigned char packbits_start_run() {
    unsigned header;
    do header = read_raw_byte(packbits_exhausted);
    while (header == packbits_no_op);
    if (header > packbits_no_op) {
        packbits.run = static_cast<std::int32_t>(header) - 256;
        packbits.repeat = static_cast<unsigned char>(read_raw_byte(packbits_exhausted));
        return packbits.repeat;
    }
    packbits.run = static_cast<std::int32_t>(header);
    return static_cast<unsigned char>(read_raw_byte(packbits_exhausted));
}

int packbits_next_byte() {
    if (packbits.run == 0) return packbits_start_run();
    if (packbits.run < 0) {
        ++packbits.run;
        return packbits.repeat;
    }
    --packbits.run;
    return static_cast<int>(read_raw_byte(packbits_exhausted));
}

void packbits_next_bytes(unsigned char* out, std::size_t count) {
    while (count > 0) {
        if (packbits.run == 0) {
            *out++ = packbits_start_run();
            --count;
        } else if (packbits.run < 0) {
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(-packbits.run), count);
            std::memset(out, packbits.repeat, take);
            packbits.run += static_cast<std::int32_t>(take);
            out += take;
            count -= take;
        } else {
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(packbits.run), count);
            read_raw_bytes(out, take, packbits_exhausted);
            packbits.run -= static_cast<std::int32_t>(take);
            out += take;
            count -= take;
        }
    }
}

void packbits_end_strip() {
    if (packbits.run != 0)
        tiff_warning("MPB too many data");
    else if (tiff_input.remaining != 0)
        tiff_warning("MPB too many code");
}

}  // namespace

const StripDecoder lzw_decoder = {lzw_begin_strip, lzw_next_byte, lzw_next_bytes, lzw_end_strip};
const StripDecoder packbits_decoder = {packbits_begin_strip, packbits_next_byte, packbits_next_bytes,
                                       packbits_end_strip};

}  // namespace imagefile::tiff
