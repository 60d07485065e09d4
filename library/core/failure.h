// How the library hands a failure to its caller.
//
// The function that finds a fault throws one `Failure`: the message (one of
// messages.h, with its kind), the file it is about or the label it names,
// and the system's error number where a system call failed. Nothing in the
// library prints or ends the process; everything it holds (open files,
// buffers, an unfinished temporary output) is released as the failure
// unwinds, so the caller can go on with the next file. A program catches the
// failure once, in run_main (programs/program.h), and prints its line; the
// Python module raises it as an exception of its kind.
//
// A reader's warnings (surplus data at the end of a TIFF strip) do not stop
// it: they go to the `Warnings` sink that the caller hands to the reader,
// and reading goes on.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/messages.h"

namespace core {

struct Failure : std::exception {
    FailureKind kind = FailureKind::file;
    std::optional<std::string> path;   // the file the message is about
    std::optional<std::string> label;  // or what else it names: "projection from 000 degree"
    std::string message;               // the text, one of messages.h
    int error_number = 0;              // errno of the system call that failed; 0 when none did

    Failure(FailureKind failure_kind, std::optional<std::string> about_path,
            std::optional<std::string> about_label, std::string text, int system_error = 0);

    // The line a program prints, with its newline: "path : message",
    // "label : message" or the message alone.
    std::string line() const;
    // The same line without its newline.
    const char* what() const noexcept override;

   private:
    std::string text_line_;  // line() without the newline
};

// Throws `message` about no particular file.
[[noreturn]] void fatal(const Message& message);

// Throws `message` about the file `path`; `error_number` is the errno of the
// system call that failed, 0 when none did.
[[noreturn]] void file_error(std::string_view path, const Message& message, int error_number = 0);

// Throws `message` about what `label` names (not a file).
[[noreturn]] void labelled_error(std::string_view label, const Message& message);

// Where a reader's warnings go. A program prints "path : text (warning)."
// on standard error; with no function they are dropped.
struct Warnings {
    void (*report)(void* context, std::string_view path, std::string_view text) = nullptr;
    void* context = nullptr;  // handed back to `report`
};

inline void warn(const Warnings& warnings, std::string_view path, const Message& message) {
    if (warnings.report != nullptr) warnings.report(warnings.context, path, message.text);
}

// The line of a warning, without its newline: "path : text (warning).".
std::string warning_line(std::string_view path, std::string_view text);

}  // namespace core
