// TIFF output: one uncompressed grey image, one sample per pixel.
//
// Layout, in one pass: the 8-byte header in the host's byte order ("II" or
// "MM", 42, the IFD offset patched in at the end); an image description of
// five or more bytes (with its NUL) at offset 8, padded to an even length;
// the pixel data in strips of at most 8192 bytes (a longer row is a strip of
// its own), each row starting on a byte boundary; a zero byte if the data end
// at an odd offset; the StripOffsets and StripByteCounts tables when there is
// more than one strip; the single IFD (ImageWidth, ImageLength, BitsPerSample,
// Compression 1, PhotometricInterpretation, ImageDescription when given,
// StripOffsets, SamplesPerPixel 1, RowsPerStrip, StripByteCounts,
// PlanarConfiguration 1). Width and height are stored as SHORT up to 65535,
// as LONG above. A description of up to three characters lives inside its
// directory entry.
//
// Bits per sample 1 to 32: 8, 16 and 32 bits are whole bytes (16 and 32 in
// host order, zero-extended from the 16-bit sample); every other width is
// packed most significant bit first, the row's last byte filled with zero
// bits. Samples wider than the given width are masked to their low bits.
// One bit per sample is stored WhiteIsZero, every other width BlackIsZero.
//
// The samples are streamed from the caller's rows; nothing is copied and
// nothing allocated. Offsets are 32-bit: an image whose file would reach
// beyond 4 GiB is refused before the file is opened. A failure throws
// "<path> : file not stored." or "<path> : too large image size."
// (failure.h); an output that was being written stays as far as it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/image_rows.h"
#include "core/output_file.h"

namespace imagefile {

// Writes `image` to `path` (created or replaced; must be seekable) with
// `bits_per_sample` bits per sample. `description`, when not null, becomes
// the ImageDescription. `inputs` are the files the run reads and
// `replacement` says when the file goes through a temporary one
// (output_file.h). Messages name `path`.
void write_tiff(const char* path, std::initializer_list<const char*> inputs, const core::ImageView& image,
                int bits_per_sample, const char* description,
                core::Replacement replacement = core::Replacement::of_inputs);

}  // namespace imagefile
