// LZW decoding. Codes are read most significant bit first, 9 to 12 bits
// wide: the width grows one code early (after entry 510, 1022, 2046), as
// every encoder of the format does.
#include "imagefile/lzw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/failure.h"
#include "imagefile/messages.h"
#include "imagefile/tiff_input.h"

namespace imagefile::tiff {

namespace {

using namespace lzw;

// A table entry packed in one 64-bit word, so that making an entry is one
// load and one store: bits 0-31 the string's first four bytes (first byte
// lowest; zero past the end of a shorter string), 32-43 the code of the
// string without its final byte, 44-55 the string's length, 56-63 its final
// byte. The leading bytes in the entry itself make a string of up to four
// bytes, by far the most common in noisy images, one load and one store.
using LzwEntry = std::uint64_t;
constexpr unsigned head_bytes = 4;  // leading bytes kept in an entry
inline std::uint32_t entry_head(LzwEntry e) { return static_cast<std::uint32_t>(e); }
inline unsigned entry_first(LzwEntry e) { return static_cast<unsigned>(e & 0xFF); }
inline unsigned entry_prefix(LzwEntry e) { return static_cast<unsigned>(e >> 32 & 0xFFF); }
inline unsigned entry_length(LzwEntry e) { return static_cast<unsigned>(e >> 44 & 0xFFF); }
inline unsigned entry_final(LzwEntry e) { return static_cast<unsigned>(e >> 56); }
inline LzwEntry make_entry(std::uint32_t head, unsigned prefix, unsigned length, unsigned final) {
    return head | static_cast<LzwEntry>(prefix) << 32 | static_cast<LzwEntry>(length) << 44 |
           static_cast<LzwEntry>(final) << 56;
}
// The entry of `previous` (entry `p`) extended by the byte `final`: one byte
// longer (at most 3839 bytes, so the length field never carries), the byte
// added to the leading ones while there is room.
inline LzwEntry extended_entry(LzwEntry p, unsigned previous, unsigned final) {
    unsigned length = entry_length(p);
    std::uint64_t widened = entry_head(p) | static_cast<std::uint64_t>(final)
                                                << (8 * std::min(length, head_bytes));
    return make_entry(static_cast<std::uint32_t>(widened), previous, length + 1, final);
}

void lzw_begin_strip(TiffInput& input, std::uint32_t offset, std::uint32_t byte_count) {
    seek_strip(input, offset, byte_count);
    LzwState& lzw = start_codec_state<LzwState>(input);
    // Codes below 256 stand for their own byte; they are entries like any
    // other, so that expanding a string never tests for them.
    for (unsigned code = 0; code < 256; ++code) lzw.table[code] = make_entry(code, 0, 1, code);
    lzw.accumulator = 0;
    lzw.available = 0;
    lzw.width = bits_min;
    lzw.mask = (1u << bits_min) - 1;
    lzw.pending = 0;
    lzw.previous = code_clear;
    lzw.next = code_first;
}

// The registers of the decoder, copied out of `lzw` for the length of one
// request: bytes are written through plain byte pointers, which may alias
// anything, so fields left in `lzw` would be reloaded after every byte. The
// raw bytes that both the read buffer and the strip's byte count still hold
// are taken straight from the buffer, without the tests of read_raw_byte.
struct LzwCursor {
    TiffInput& input;           // the file, its strip count and fill order
    LzwEntry* table;            // the state's table
    std::uint64_t accumulator;  // may hold bytes read ahead: see lzw_unread
    std::int32_t available;
    std::uint32_t width;
    std::uint32_t mask;
    std::uint32_t previous;
    std::uint32_t next;
    std::uint32_t open;            // lzw_open(previous, next): the bound of the common path
    const unsigned char* raw;      // next raw byte in the read buffer
    const unsigned char* raw_end;  // end of the bytes that buffer and strip both hold
    bool plain_bytes;              // FillOrder 1: raw bytes need no mapping
};

// The common path of lzw_decode_code serves a code already in the table
// when the previous code was a string and the table is not full: `open` is
// then the next free code, and a code below it other than clear and end is
// such a code. After a clear code or with a full table `open` is 0, so that
// every code takes the checked path.
inline std::uint32_t lzw_open(std::uint32_t previous, std::uint32_t next) {
    return previous == code_clear || next == code_limit ? 0 : next;
}

inline void lzw_take_window(LzwCursor& c) {
    std::span<const unsigned char> buffered = core::peek_bytes(c.input.file);
    c.raw = buffered.data();
    c.raw_end = c.raw + std::min<std::size_t>(buffered.size(), c.input.remaining);
}

// Hands the raw bytes taken from the buffer back to the reader's counts.
inline void lzw_give_window(const LzwCursor& c) {
    std::size_t used = static_cast<std::size_t>(c.raw - core::peek_bytes(c.input.file).data());
    core::consume_bytes(c.input.file, used);
    c.input.remaining -= static_cast<std::uint32_t>(used);
}

// Bytes read ahead of the codes (whole bytes among the bits not yet
// consumed) go back to the buffer, so that the reader's counts, and any
// message about the strip's end, are those of reading byte by byte, where
// fewer than 8 bits are ever left over.
inline void lzw_unread(LzwCursor& c) {
    int whole = c.available / 8;
    c.raw -= whole;
    c.accumulator >>= 8 * whole;
    c.available -= 8 * whole;
}

inline LzwCursor lzw_load(TiffInput& input) {
    LzwState& lzw = codec_state<LzwState>(input);
    LzwCursor c{input,         lzw.table, lzw.accumulator,
                lzw.available, lzw.width, lzw.mask,
                lzw.previous,  lzw.next,  lzw_open(lzw.previous, lzw.next),
                nullptr,       nullptr,   input.fill_order == identity_fill_order.data()};
    lzw_take_window(c);
    return c;
}

inline void lzw_store(LzwCursor& c) {
    lzw_unread(c);
    lzw_give_window(c);
    LzwState& lzw = codec_state<LzwState>(c.input);
    lzw.accumulator = static_cast<std::uint32_t>(c.accumulator);
    lzw.available = c.available;
    lzw.width = c.width;
    lzw.mask = c.mask;
    lzw.previous = c.previous;
    lzw.next = c.next;
}

// Codes are packed most significant bit first with no alignment; one may span
// two or three bytes, so at most two new bytes complete it. Where the window
// holds four more bytes (and they need no mapping) all four are taken at
// once, which serves the next two or three codes as well.
inline unsigned lzw_read_code(LzwCursor& c) {
    c.available -= static_cast<std::int32_t>(c.width);
    if (c.available < 0) {
        if (c.raw_end - c.raw >= 4 && c.plain_bytes) {
            const unsigned char* at = c.raw;
            std::uint32_t word = static_cast<std::uint32_t>(at[0]) << 24 |
                                 static_cast<std::uint32_t>(at[1]) << 16 | static_cast<std::uint32_t>(at[2]) << 8 |
                                 at[3];
            c.accumulator = (c.accumulator << 32) | word;
            c.raw += 4;
            c.available += 32;
        } else if (c.raw_end - c.raw >= 2) {
            const unsigned char* fill = c.input.fill_order;
            c.accumulator = (c.accumulator << 8) | fill[*c.raw++];
            c.available += 8;
            if (c.available < 0) {
                c.accumulator = (c.accumulator << 8) | fill[*c.raw++];
                c.available += 8;
            }
        } else {  // near the end of the buffer or of the strip: byte by byte, with every test
            c.available += static_cast<std::int32_t>(c.width);
            lzw_unread(c);
            c.available -= static_cast<std::int32_t>(c.width);
            lzw_give_window(c);
            do {
                c.accumulator = (c.accumulator << 8) | read_raw_byte(c.input, message::lzw_too_few_codes);
                c.available += 8;
            } while (c.available < 0);
            lzw_take_window(c);
        }
    }
    return static_cast<unsigned>(c.accumulator >> c.available) & c.mask;
}

// Makes the table entry for `code` after a string: the previous string plus
// the first byte of this one. A code equal to the next free code names that
// very entry (the previous string followed by its own first byte), so making
// the entry first lets both cases expand through the table alike.
inline void lzw_add_entry(LzwCursor& c, unsigned code, unsigned first) {
    c.table[c.next] = extended_entry(c.table[c.previous], c.previous, first);
    ++c.next;
    // The width grows one code early: TIFF's encoders switch when the
    // table reaches 2^width - 1 entries, not 2^width, and decoders must
    // follow them.
    if (c.next == c.mask && c.width < bits_max) {
        ++c.width;
        c.mask = c.mask * 2 + 1;
    }
    c.previous = code;
    c.open = c.next == code_limit ? 0 : c.next;  // lzw_open: `code` is a string, never a clear code
}

// Reads codes up to the next one that stands for a string, checks it and
// makes its table entry. Returns the code, whose string is then in the table.
// Always inlined: the cursor must stay in registers across the request.
[[gnu::always_inline]] inline unsigned lzw_decode_code(LzwCursor& c) {
    for (;;) {
        unsigned code = lzw_read_code(c);
        // code - code_clear is unsigned: a literal wraps round to a huge
        // number, so "> 1" holds for every code but clear and end.
        if (code < c.open && code - code_clear > 1) {
            lzw_add_entry(c, code, entry_first(c.table[code]));
            return code;
        }
        if (code == code_end) tiff_error(c.input, message::lzw_unexpected_end_of_code);
        if (code == code_clear) {
            c.width = bits_min;
            c.mask = (1u << bits_min) - 1;
            c.previous = code_clear;
            c.open = 0;
            continue;
        }
        if (c.previous == code_clear) {
            if (code >= code_clear) tiff_error(c.input, message::lzw_bad_code_after_clear);
            c.next = code_first;  // the table starts afresh; a literal makes no entry
            c.previous = code;
            c.open = lzw_open(code, c.next);
            return code;
        }
        if (c.next == code_limit) tiff_error(c.input, message::lzw_missing_clear_code);
        if (code > c.next) tiff_error(c.input, message::lzw_bad_code);
        lzw_add_entry(c, code, entry_first(c.table[code < c.next ? code : c.previous]));
        return code;
    }
}

// Writes the string of `code` to out[0 .. length): the leading bytes from the
// entry, the rest from the end back, one link of the chain per byte.
inline void lzw_expand(const LzwEntry* table, unsigned code, unsigned char* out) {
    LzwEntry entry = table[code];
    std::uint32_t head = entry_head(entry);
    unsigned length = entry_length(entry);
    if (length <= head_bytes) {
        for (unsigned k = 0; k < length; ++k) out[k] = static_cast<unsigned char>(head >> 8 * k);
        return;
    }
    for (unsigned k = 0; k < head_bytes; ++k) out[k] = static_cast<unsigned char>(head >> 8 * k);
    for (; length > head_bytes; entry = table[entry_prefix(entry)], --length)
        out[length - 1] = static_cast<unsigned char>(entry_final(entry));
}

// A string of up to four bytes as one 4-byte word. Writes out[0 .. 4).
inline void lzw_expand_short(const LzwEntry* table, unsigned code, unsigned char* out) {
    std::uint32_t head = entry_head(table[code]);
    out[0] = static_cast<unsigned char>(head);
    out[1] = static_cast<unsigned char>(head >> 8);
    out[2] = static_cast<unsigned char>(head >> 16);
    out[3] = static_cast<unsigned char>(head >> 24);
}

int lzw_next_byte(TiffInput& input) {
    LzwState& lzw = codec_state<LzwState>(input);
    if (lzw.pending == 0) {
        LzwCursor c = lzw_load(input);
        unsigned code = lzw_decode_code(c);
        lzw_store(c);
        lzw_expand(lzw.table, code, lzw.string);
        lzw.string_length = lzw.pending = entry_length(lzw.table[code]);
    }
    return lzw.string[lzw.string_length - lzw.pending--];
}

void lzw_next_bytes(TiffInput& input, unsigned char* out, std::size_t count) {
    LzwState& lzw = codec_state<LzwState>(input);
    if (lzw.pending > 0) {
        std::size_t take = std::min<std::size_t>(lzw.pending, count);
        std::memcpy(out, lzw.string + (lzw.string_length - lzw.pending), take);
        lzw.pending -= static_cast<std::uint32_t>(take);
        out += take;
        count -= take;
    }
    if (count == 0) return;
    LzwCursor c = lzw_load(input);
    for (;;) {
        unsigned code = lzw_decode_code(c);
        std::size_t length = entry_length(lzw.table[code]);
        // Room for the whole word: bytes past the string are rewritten later.
        if (length <= head_bytes && count > head_bytes) {
            lzw_expand_short(lzw.table, code, out);
            out += length;
            count -= length;
            continue;
        }
        if (length <= count) {  // the whole string goes straight to the rows
            lzw_expand(lzw.table, code, out);
            out += length;
            count -= length;
            if (count == 0) break;
            continue;
        }
        // The rows take part of it; the rest waits.
        lzw_expand(lzw.table, code, lzw.string);
        std::memcpy(out, lzw.string, count);
        lzw.string_length = static_cast<std::uint32_t>(length);
        lzw.pending = static_cast<std::uint32_t>(length - count);
        break;
    }
    lzw_store(c);
}

void lzw_end_strip(TiffInput& input) {
    LzwState& lzw = codec_state<LzwState>(input);
    if (lzw.pending > 0) {
        tiff_warning(input, message::lzw_too_many_data);
        return;
    }
    lzw.available -= static_cast<std::int32_t>(lzw.width);
    while (lzw.available < 0 && input.remaining != 0) {
        lzw.accumulator = (lzw.accumulator << 8) | read_raw_byte(input, message::lzw_too_few_codes);
        lzw.available += 8;
    }
    if (input.remaining != 0) {
        tiff_warning(input, message::lzw_too_many_code);
        return;
    }
    // Some encoders write the end code one bit narrower than the width they
    // have just switched to; both forms end the strip.
    if (lzw.available >= 0 && ((lzw.accumulator >> lzw.available) & lzw.mask) == code_end) return;
    if (lzw.available >= -1 && ((lzw.accumulator >> (lzw.available + 1)) & (lzw.mask >> 1)) == code_end) return;
    tiff_warning(input, message::lzw_missing_end_of_code);
}

}  // namespace

const StripDecoder lzw_decoder = {lzw_begin_strip, lzw_next_byte, lzw_next_bytes, lzw_end_strip};

}  // namespace imagefile::tiff
