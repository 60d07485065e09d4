// LZW strip decoding (Compression 5): the codes, the decoder's state and its
// operations, which the TIFF reader reaches through `lzw_decoder`
// (tiff_input.h). lzw.cpp explains the codes and the packed table entries.
#pragma once

#include <cstdint>

namespace imagefile::tiff {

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

}  // namespace imagefile::tiff
