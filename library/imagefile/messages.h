// Every message text of the suite, in one place: the line a program prints
// on standard error is one of these, alone or after "path : " (fatal.h), or,
// for a TIFF warning, followed by " (warning).". The usage lines belong to
// their programs. Each text appears in the manual page of every program that
// can print it; man/check-pages holds the pages to this table.
#pragma once

namespace imagefile::message {

// Any file, any program.
inline constexpr const char file_not_found[] = "file not found.";
inline constexpr const char file_not_stored[] = "file not stored.";
inline constexpr const char unexpected_end_of_file[] = "unexpected end of file.";
inline constexpr const char bad_magic_number[] = "bad magic number.";
inline constexpr const char memory_allocation_error[] = "memory allocation error.";
inline constexpr const char output_not_written[] = "output not written.";

// HiPic files.
inline constexpr const char bad_comment_length[] = "bad comment length.";
inline constexpr const char bad_image_size[] = "bad image size.";
inline constexpr const char image_size_not_match[] = "image size not match.";
inline constexpr const char bad_image_type[] = "bad image type.";
inline constexpr const char file_not_open[] = "file not open.";
inline constexpr const char can_not_create_new_file[] = "can not create new file.";
inline constexpr const char comment_memory_allocation_error[] = "comment memory allocation error.";
inline constexpr const char cell_memory_allocation_error[] = "cell memory allocation error (2).";

// TIFF files: the reader.
inline constexpr const char missing_image_size[] = "missing image size.";
inline constexpr const char too_large_image_size[] = "too large image size.";
inline constexpr const char bad_bits_per_sample[] = "bad bits per sample.";
inline constexpr const char no_memory_for_description[] = "no allocatable memory for image description.";
inline constexpr const char missing_image_description[] = "missing image description.";
inline constexpr const char unknown_compression[] = "unknown image compression method.";
inline constexpr const char bad_photometric[] = "bad photometric interpretation.";
inline constexpr const char unknown_fill_order[] = "unknown fill order.";
inline constexpr const char bad_samples_per_pixel[] = "bad samples per pixel.";
inline constexpr const char bad_rows_per_strip[] = "bad rows per strip.";
inline constexpr const char bad_planar_configuration[] = "bad planar configuration.";
inline constexpr const char unknown_predictor[] = "unknown differencing predictor.";
inline constexpr const char no_memory_for_cell[] = "no allocatable memory for cell.";
// The strip tables: "%s" is "offset" for StripOffsets, "bytes count" for
// StripByteCounts.
inline constexpr const char no_memory_for_strip_table[] = "no allocatable memory for strip %s.";
inline constexpr const char bad_number_of_strips[] = "bad number of strip %s.";
inline constexpr const char missing_strip_table[] = "missing strip %s.";
// The strip decoders; the texts without a full stop are warnings.
inline constexpr const char too_few_codes[] = "too few codes.";
inline constexpr const char too_many_codes[] = "too many codes";
inline constexpr const char lzw_too_few_codes[] = "LZW too few codes.";
inline constexpr const char lzw_unexpected_end_of_code[] = "LZW unexpected end of code.";
inline constexpr const char lzw_bad_code_after_clear[] = "LZW bad code after clear code.";
inline constexpr const char lzw_missing_clear_code[] = "LZW missing clear code.";
inline constexpr const char lzw_bad_code[] = "LZW bad code.";
inline constexpr const char lzw_too_many_data[] = "LZW too many data";
inline constexpr const char lzw_too_many_code[] = "LZW too many code";
inline constexpr const char lzw_missing_end_of_code[] = "LZW missing end of code";
inline constexpr const char packbits_too_few_codes[] = "MPB too few codes.";
inline constexpr const char packbits_too_many_data[] = "MPB too many data";
inline constexpr const char packbits_too_many_code[] = "MPB too many code";

// Axis centring.
inline constexpr const char too_long_path_names[] = "too long path name(s).";
inline constexpr const char no_path_name[] = "no path name.";
inline constexpr const char bad_null_value[] = "bad null value.";
inline constexpr const char bad_rotation_axis[] = "bad rotation axis.";
inline constexpr const char too_large_output_image[] = "too large output image.";
inline constexpr const char output_is_another_input[] = "output is an input of another line.";
inline constexpr const char output_named_twice[] = "output named on two lines.";

// Normalisation maps.
inline constexpr const char no_meaningful_intensity_data[] = "no meaningful intensity data.";
inline constexpr const char bad_bits_per_sample_bps[] = "bad bits per sample (BPS).";
inline constexpr const char bad_value_step[] = "bad value step.";

// Axis search.
inline constexpr const char bad_image_area[] = "bad image area.";
inline constexpr const char no_normal_data[] = "no normal data.";

}  // namespace imagefile::message
