// How the library hands a failure to its caller.
//
// The function that finds a fault throws one `Failure`: the message (one of
// messages.h) and, where one belongs to it, the path of the file. Nothing in
// the library prints or ends the process; everything it holds (open files,
// buffers, an unfinished temporary output) is released as the failure
// unwinds, so the caller can go on with the next file. A program catches the
// failure once, in run_main (program.h), and prints its line.
//
// A reader's warnings (surplus data at the end of a TIFF strip) do not stop
// it: they go to the `Warnings` sink that the caller hands to the reader,
// and reading goes on.
#pragma once

#include <string>
#include <string_view>

namespace imagefile {

// What a failure is about, for callers that sort failures (the Python
// module raises OSError for the first and ValueError for the second).
enum class FailureKind {
    file,   // a file, or the system: missing, malformed, unwritable, no memory
    value,  // an argument or a value that cannot be used
};

struct Failure {
    FailureKind kind = FailureKind::file;
    bool has_path = false;  // the message is about the file `path`
    std::string path;       // the file (or what the message names)
    std::string message;    // the text, one of messages.h

    // The line a program prints: "path : message" or the message alone,
    // with its newline.
    std::string line() const;
};

// Throws a failure about no particular file (FailureKind::value).
[[noreturn]] void fatal(std::string_view text);

// Throws a failure about the file `path` (FailureKind::file).
[[noreturn]] void file_error(std::string_view path, std::string_view text);

// Throws a failure of the given kind about `path`.
[[noreturn]] void fail(FailureKind kind, std::string_view path, std::string_view text);

// Where a reader's warnings go. A program prints "path : text (warning)."
// on standard error (program.h); with no function they are dropped.
struct Warnings {
    void (*report)(void* context, std::string_view path, std::string_view text) = nullptr;
    void* context = nullptr;  // handed back to `report`
};

inline void warn(const Warnings& warnings, std::string_view path, std::string_view text) {
    if (warnings.report != nullptr) warnings.report(warnings.context, path, text);
}

}  // namespace imagefile
