// The texts of the image-file formats and their codecs (core/messages.h
// says how a message is kept and holds the texts every part shares).
#pragma once

#include "core/messages.h"

namespace imagefile::message {

using core::Message;
using enum core::FailureKind;

// Any format.
inline constexpr Message bad_magic_number{"bad magic number.", file};
// Its failure kind is value, unlike the file kind of bad_magic_number beside it.
inline constexpr Message too_large_image_size{"too large image size.", value};

// HiPic files.
inline constexpr Message bad_comment_length{"bad comment length.", file};
inline constexpr Message bad_image_size{"bad image size.", file};
inline constexpr Message bad_image_type{"bad image type.", file};
inline constexpr Message file_not_open{"file not open.", file};
inline constexpr Message cell_memory_allocation_error{"cell memory allocation error (2).", memory};

// TIFF files: the reader.
inline constexpr Message missing_image_size{"missing image size.", file};
inline constexpr Message bad_bits_per_sample{"bad bits per sample.", file};
// Like no_memory_for_cell, this one has the memory kind, unlike the file-kind texts around it.
inline constexpr Message no_memory_for_description{"no allocatable memory for image description.", memory};
inline constexpr Message missing_image_description{"missing image description.", file};
inline constexpr Message unknown_compression{"unknown image compression method.", file};
inline constexpr Message bad_photometric{"bad photometric interpretation.", file};
inline constexpr Message unknown_fill_order{"unknown fill order.", file};
inline constexpr Message bad_samples_per_pixel{"bad samples per pixel.", file};
inline constexpr Message bad_rows_per_strip{"bad rows per strip.", file};
inline constexpr Message bad_planar_configuration{"bad planar configuration.", file};
inline constexpr Message unknown_predictor{"unknown differencing predictor.", file};
inline constexpr Message no_memory_for_cell{"no allocatable memory for cell.", memory};
// The strip tables: "%s" is "offset" for StripOffsets, "bytes count" for
// StripByteCounts.
inline constexpr Message no_memory_for_strip_table{"no allocatable memory for strip %s.", memory};
// The "%s" takes the same words as in no_memory_for_strip_table, so one text serves both strip
// tables.
inline constexpr Message bad_number_of_strips{"bad number of strip %s.", file};
inline constexpr Message missing_strip_table{"missing strip %s.", file};
// The strip decoders; the texts without a full stop are warnings.
inline constexpr Message too_few_codes{"too few codes.", file};
// This one has no full stop and too_few_codes has one, so running out of codes is a failure while
// codes left over are only a warning.
inline constexpr Message too_many_codes{"too many codes", file};
inline constexpr Message lzw_too_few_codes{"LZW too few codes.", file};
inline constexpr Message lzw_unexpected_end_of_code{"LZW unexpected end of code.", file};
inline constexpr Message lzw_bad_code_after_clear{"LZW bad code after clear code.", file};
inline constexpr Message lzw_missing_clear_code{"LZW missing clear code.", file};
inline constexpr Message lzw_bad_code{"LZW bad code.", file};
inline constexpr Message lzw_too_many_data{"LZW too many data", file};
inline constexpr Message lzw_too_many_code{"LZW too many code", file};
inline constexpr Message lzw_missing_end_of_code{"LZW missing end of code", file};
// PackBits passes this text to every raw read of a strip's bytes (packbits_exhausted), so a strip
// that ends in the middle of a header, a repeat byte or a literal run reports it.
inline constexpr Message packbits_too_few_codes{"MPB too few codes.", file};
// packbits_end_strip warns with this when the rows are complete but the current run still owes
// bytes.
inline constexpr Message packbits_too_many_data{"MPB too many data", file};
// packbits_end_strip warns with this when no run is open but input.remaining shows strip bytes
// still unread; the run check comes first, so at most one of the two warnings is given.
inline constexpr Message packbits_too_many_code{"MPB too many code", file};

}  // namespace imagefile::message
