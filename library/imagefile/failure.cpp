/*
 * Builds and throws the library's Failure values, and formats a failure as the line a program
 * prints.
 */
#include "imagefile/failure.h"

namespace imagefile {

std::string Failure::line() const {
    std::string text;
    // Example: path "a.img" with message "m" gives "a.img : m\n".
    if (has_path) text.append(path).append(" : ");
    text.append(message).append("\n");
    return text;
}

void fail(FailureKind kind, std::string_view path, std::string_view text) {
    throw Failure{kind, true, std::string(path), std::string(text)};
}

// The failure carries no path, so line() prints the message alone.
void fatal(std::string_view text) { throw Failure{FailureKind::value, false, {}, std::string(text)}; }

void file_error(std::string_view path, std::string_view text) { fail(FailureKind::file, path, text); }

}  // namespace imagefile
