// Every message text of the suite, in one place, each with its kind: a fault
// of a file (missing, malformed, unwritable), a value that cannot be used, or
// memory that cannot be had (failure.h). A program prints the text alone,
// after "path : " or after the label it names; a TIFF warning's text is
// followed by " (warning).". The usage lines belong to their programs. Each
// text appears in the manual page of every program that can print it;
// man/check-pages holds the pages to this table.
#pragma once

namespace imagefile {

enum class FailureKind {
    file,    // a file or the system: missing, malformed, unwritable
    value,   // an argument or a value that cannot be used
    memory,  // memory that cannot be had
};

struct Message {
    const char* text;  // lower case, a full stop at the end (a warning's has none)
    FailureKind kind;
};

}  // namespace imagefile

namespace imagefile::message {

using enum FailureKind;

// Any file, any program.
inline constexpr Message file_not_found{"file not found.", file};
inline constexpr Message file_not_stored{"file not stored.", file};
inline constexpr Message unexpected_end_of_file{"unexpected end of file.", file};
inline constexpr Message bad_magic_number{"bad magic number.", file};
inline constexpr Message memory_allocation_error{"memory allocation error.", memory};
inline constexpr Message output_not_written{"output not written.", file};
inline constexpr Message image_size_not_match{"image size not match.", value};
inline constexpr Message too_large_image_size{"too large image size.", value};

// HiPic files.
inline constexpr Message bad_comment_length{"bad comment length.", file};
inline constexpr Message bad_image_size{"bad image size.", file};
inline constexpr Message bad_image_type{"bad image type.", file};
inline constexpr Message file_not_open{"file not open.", file};
inline constexpr Message can_not_create_new_file{"can not create new file.", file};
inline constexpr Message comment_memory_allocation_error{"comment memory allocation error.", memory};
inline constexpr Message cell_memory_allocation_error{"cell memory allocation error (2).", memory};

// TIFF files: the reader.
inline constexpr Message missing_image_size{"missing image size.", file};
inline constexpr Message bad_bits_per_sample{"bad bits per sample.", file};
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
inline constexpr Message bad_number_of_strips{"bad number of strip %s.", file};
inline constexpr Message missing_strip_table{"missing strip %s.", file};
// The strip decoders; the texts without a full stop are warnings.
inline constexpr Message too_few_codes{"too few codes.", file};
inline constexpr Message too_many_codes{"too many codes", file};
inline constexpr Message lzw_too_few_codes{"LZW too few codes.", file};
inline constexpr Message lzw_unexpected_end_of_code{"LZW unexpected end of code.", file};
inline constexpr Message lzw_bad_code_after_clear{"LZW bad code after clear code.", file};
inline constexpr Message lzw_missing_clear_code{"LZW missing clear code.", file};
inline constexpr Message lzw_bad_code{"LZW bad code.", file};
inline constexpr Message lzw_too_many_data{"LZW too many data", file};
inline constexpr Message lzw_too_many_code{"LZW too many code", file};
inline constexpr Message lzw_missing_end_of_code{"LZW missing end of code", file};
inline constexpr Message packbits_too_few_codes{"MPB too few codes.", file};
inline constexpr Message packbits_too_many_data{"MPB too many data", file};
inline constexpr Message packbits_too_many_code{"MPB too many code", file};

// Axis centring.
inline constexpr Message too_long_path_names{"too long path name(s).", value};
inline constexpr Message no_path_name{"no path name.", value};
inline constexpr Message bad_null_value{"bad null value.", value};
inline constexpr Message bad_rotation_axis{"bad rotation axis.", value};
inline constexpr Message too_large_output_image{"too large output image.", value};
inline constexpr Message output_is_another_input{"output is an input of another line.", value};
inline constexpr Message output_named_twice{"output named on two lines.", value};

// Normalisation maps.
inline constexpr Message no_meaningful_intensity_data{"no meaningful intensity data.", value};
inline constexpr Message bad_bits_per_sample_bps{"bad bits per sample (BPS).", value};
inline constexpr Message bad_value_step{"bad value step.", value};

// Axis search.
inline constexpr Message bad_image_area{"bad image area.", value};
inline constexpr Message no_normal_data{"no normal data.", value};
// The coarse-to-fine search (axisfit/find_axis.h); "%s" is the grid's text.
inline constexpr Message bad_max_step{"bad max-step (a number, 0 or more).", value};
inline constexpr Message no_axis_meets_image{"no axis of the grid %s meets the image.", value};

}  // namespace imagefile::message
