// The TIFF numbers that the reader and the writer share: the header, the
// field types, the tags, and the values of the tags whose values have names.
#pragma once

namespace imagefile::tiff {

// Header: a byte-order mark twice, then 42 in that order.
constexpr unsigned mark_little_endian = 0x49;  // "II"
constexpr unsigned mark_big_endian = 0x4D;     // "MM"
constexpr unsigned tiff_magic = 42;

// Field types.
constexpr unsigned type_ascii = 2;
constexpr unsigned type_short = 3;  // 16-bit unsigned
constexpr unsigned type_long = 4;   // 32-bit unsigned

// Tags.
constexpr unsigned tag_image_width = 256;
constexpr unsigned tag_image_length = 257;
constexpr unsigned tag_bits_per_sample = 258;
constexpr unsigned tag_compression = 259;
constexpr unsigned tag_photometric = 262;
constexpr unsigned tag_fill_order = 266;
constexpr unsigned tag_image_description = 270;
constexpr unsigned tag_strip_offsets = 273;
constexpr unsigned tag_samples_per_pixel = 277;
constexpr unsigned tag_rows_per_strip = 278;
constexpr unsigned tag_strip_byte_counts = 279;
constexpr unsigned tag_planar_configuration = 284;
constexpr unsigned tag_predictor = 317;

// Compression.
constexpr unsigned compression_none = 1;
constexpr unsigned compression_lzw = 5;
constexpr unsigned compression_packbits = 32773;

// PhotometricInterpretation.
constexpr unsigned photometric_white_is_zero = 0;
constexpr unsigned photometric_black_is_zero = 1;
constexpr unsigned photometric_palette = 3;
constexpr unsigned photometric_mask = 4;        // transparency mask
constexpr unsigned photometric_absent = 65535;  // not a TIFF value: the tag is missing

// FillOrder: the bits of a byte from the most (1) or the least (2) significant.
constexpr unsigned fill_order_msb_first = 1;
constexpr unsigned fill_order_lsb_first = 2;

// PlanarConfiguration: one sample per pixel is always chunky.
constexpr unsigned planar_chunky = 1;

// Predictor.
constexpr unsigned predictor_none = 1;
constexpr unsigned predictor_horizontal = 2;  // horizontal differencing

}  // namespace imagefile::tiff
