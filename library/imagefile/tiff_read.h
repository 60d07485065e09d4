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

#include "imagefile/failure.h"
#include "imagefile/image_rows.h"
#include "imagefile/vector_path.h"

namespace imagefile {

// Reads `path`. Every output may be null and is then neither stored nor, for
// `rows` and `description`, even read: the header, size and depth checks run
// on every call, the description only when it is asked for, and the decoding
// tags and strip data only when the rows are. So a file whose compression is
// not supported can still be probed for its size.
//
// `description` receives the ImageDescription text up to its first NUL, or
// nothing when the file has no ASCII description. `vectors` is the path of
// the predictor (every path gives the same samples).
void read_tiff(const char* path, std::uint32_t* width, std::uint32_t* height, int* bits, ImageRows* rows,
               std::optional<std::string>* description, const Warnings& warnings,
               VectorPath vectors = best_vector_path());

}  // namespace imagefile
