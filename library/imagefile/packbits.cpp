/*
 * Decodes PackBits strips into the bytes the TIFF reader asks for, keeping the run in progress in
 * the input's PackBitsState between calls. packbits_begin_strip seeks to the strip and clears the
 * run. packbits_next_byte and packbits_next_bytes then serve decoded bytes, reading a new run
 * header whenever the current run is used up. packbits_end_strip checks that both the run and the
 * strip's bytes ran out together.
 */
#include "imagefile/packbits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/failure.h"
#include "imagefile/messages.h"
#include "imagefile/tiff_input.h"

namespace imagefile::tiff {

namespace {

// The loop below skips such headers, so several in a row yield no byte and a strip made only of
// them runs out.
constexpr unsigned packbits_no_op = 128;  // a header that stands for nothing

constexpr const core::Message& packbits_exhausted = message::packbits_too_few_codes;

void packbits_begin_strip(TiffInput& input, std::uint32_t offset, std::uint32_t byte_count) {
    seek_strip(input, offset, byte_count);
    // A zero run makes the first request read a header.
    start_codec_state<PackBitsState>(input).run = 0;
}

// Reads the next run header and returns the run's first byte: a header n of 0
// to 127 announces n+1 literal bytes, a header h of 129 to 255 the next byte
// 257-h times.
inline unsigned char packbits_start_run(TiffInput& input) {
    PackBitsState& packbits = codec_state<PackBitsState>(input);
    unsigned header;
    do header = read_raw_byte(input, packbits_exhausted);
    while (header == packbits_no_op);
    if (header > packbits_no_op) {
        // With header 253, run becomes -3: the byte returned now is the first of 257-253 = 4
        // copies, and -3 counts the three still owed.
        packbits.run = static_cast<std::int32_t>(header) - 256;
        packbits.repeat = static_cast<unsigned char>(read_raw_byte(input, packbits_exhausted));
        return packbits.repeat;
    }
    // With header 2, run becomes 2: the byte returned now is the first of three literals, and two
    // stay unread in the strip.
    packbits.run = static_cast<std::int32_t>(header);
    return static_cast<unsigned char>(read_raw_byte(input, packbits_exhausted));
}

int packbits_next_byte(TiffInput& input) {
    PackBitsState& packbits = codec_state<PackBitsState>(input);
    if (packbits.run == 0) return packbits_start_run(input);
    if (packbits.run < 0) {
        ++packbits.run;
        return packbits.repeat;
    }
    --packbits.run;
    return static_cast<int>(read_raw_byte(input, packbits_exhausted));
}

void packbits_next_bytes(TiffInput& input, unsigned char* out, std::size_t count) {
    PackBitsState& packbits = codec_state<PackBitsState>(input);
    while (count > 0) {
        if (packbits.run == 0) {
            *out++ = packbits_start_run(input);
            --count;
        } else if (packbits.run < 0) {
            // A repeat run longer than `count` is cut short and its rest is kept for the next
            // call, so a run may span rows.
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(-packbits.run), count);
            std::memset(out, packbits.repeat, take);
            packbits.run += static_cast<std::int32_t>(take);
            out += take;
            count -= take;
        } else {
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(packbits.run), count);
            // Literals are read straight into `out`, as many as both the run and `count` allow.
            read_raw_bytes(input, out, take, packbits_exhausted);
            packbits.run -= static_cast<std::int32_t>(take);
            out += take;
            count -= take;
        }
    }
}

void packbits_end_strip(TiffInput& input) {
    if (codec_state<PackBitsState>(input).run != 0)
        tiff_warning(input, message::packbits_too_many_data);
    else if (input.remaining != 0)
        tiff_warning(input, message::packbits_too_many_code);
}

}  // namespace

const StripDecoder packbits_decoder = {packbits_begin_strip, packbits_next_byte, packbits_next_bytes,
                                       packbits_end_strip};

}  // namespace imagefile::tiff
