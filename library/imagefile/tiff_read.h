// TIFF input: the first image of a grey TIFF file as 16-bit samples.
//
// Accepted: either byte order; the first image file directory only; one
// sample per pixel of 1 to 16 bits; strips in chunky order, stored
// uncompressed, LZW (Compression 5) or PackBits (32773), with FillOrder 1 or
// 2 and with or without horizontal differencing (Predictor 2) at any depth;
// PhotometricInterpretation 0, 1, 3 or 4. Samples come back exactly as stored:
// never scaled, inverted or looked up in a colour map. Width and height are 1
// to 2^31-1; RowsPerStrip may be anything from 1 to 2^32-1.
//
// A tag stored in a form the reader does not take (a LONG where a SHORT is
// wanted, a count other than 1) counts as absent and its default is used
// without a word. The first of two entries with the same tag wins.
//
// Every fault throws a Failure "path : message" (failure.h); surplus or
// unterminated data at the end of a strip is only a warning, handed to the
// caller's `warnings` with the path and the message, and reading goes on.
//
// Memory follows the data: the image is one allocation whose pages are touched
// only as samples are decoded, the strip tables are checked against the file
// before they are allocated, and so is the description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/failure.h"
#include "core/image_rows.h"
#include "core/vector_level.h"

namespace imagefile {

// What the header and the first directory say.
struct TiffInfo {
    std::uint32_t width = 0;                 // ImageWidth
    std::uint32_t height = 0;                // ImageLength
    int bits = 0;                            // BitsPerSample, 1 to 16
    std::optional<std::string> description;  // ImageDescription up to its first NUL, when asked for and there
    bool more_images = false;                // further directories follow: images that are never read
};

// The header, size and depth checks, and the description when
// `with_description` (nothing else is read, so a file whose compression is
// not supported can still be probed for its size). Whether more images
// follow is looked at without any check: a file cut short there still has
// one image.
TiffInfo read_tiff_info(const char* path, bool with_description = false);

struct TiffImage {
    int bits = 0;          // BitsPerSample of the file read
    core::ImageRows rows;  // its samples
};

// The header, size and depth checks, the decoding tags and every strip,
// into `image`. An image of the size already held keeps its block: a stack
// is decoded into one allocation. `vectors` is the path of the predictor
// (every level gives the same samples).
void read_tiff(const char* path, TiffImage& image, const core::Warnings& warnings,
               core::VectorLevel vectors = core::best_vector_level());

inline TiffImage read_tiff(const char* path, const core::Warnings& warnings) {
    TiffImage image;
    read_tiff(path, image, warnings);
    return image;
}

}  // namespace imagefile
