// PackBits strip decoding (Compression 32773): the decoder's state; its
// operations are reached through `packbits_decoder` (tiff_input.h).
#pragma once

#include <cstdint>

namespace imagefile::tiff {

struct PackBitsState {
    std::int32_t run;      // > 0: literal bytes still to come; < 0: repeats still to come
    unsigned char repeat;  // the byte of a repeat run
};

}  // namespace imagefile::tiff
