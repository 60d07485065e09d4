// How a message is kept, and the texts that every part of the suite shares.
//
// Each text lives with the part that gives it: core/messages.h (here),
// imagefile/messages.h (the formats), centring/messages.h,
// normalise/messages.h, axisfit/messages.h and programs/messages.h (the
// command lines). Each has its kind: a fault of a file (missing, malformed,
// unwritable), a value that cannot be used, or memory that cannot be had
// (failure.h). A program prints the text alone, after "path : " or after the
// label it names; a TIFF warning's text is followed by " (warning).". The
// usage lines belong to their programs. Each text appears in the manual page
// of every program that can print it; man/check-pages holds the pages to
// these tables.
#pragma once

namespace core {

enum class FailureKind {
    file,    // a file or the system: missing, malformed, unwritable
    value,   // an argument or a value that cannot be used
    memory,  // memory that cannot be had
};

struct Message {
    const char* text;  // lower case, a full stop at the end (a warning's has none)
    FailureKind kind;
};

}  // namespace core

namespace core::message {

using enum FailureKind;

// Any file, any part.
inline constexpr Message file_not_found{"file not found.", file};
inline constexpr Message file_not_stored{"file not stored.", file};
inline constexpr Message unexpected_end_of_file{"unexpected end of file.", file};
inline constexpr Message memory_allocation_error{"memory allocation error.", memory};
inline constexpr Message image_size_not_match{"image size not match.", value};
inline constexpr Message output_is_an_input{"output is an input.", value};

}  // namespace core::message
