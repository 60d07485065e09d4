/*
 * Builds each Failure's printed line once, at construction, from its optional path and label and
 * its message. The helpers below throw it with at most one of path or label set, and warning_line
 * formats a warning the same way.
 */
#include "core/failure.h"

#include <utility>

namespace core {

Failure::Failure(FailureKind failure_kind, std::optional<std::string> about_path,
                 std::optional<std::string> about_label, std::string text, int system_error)
    : kind(failure_kind),
      path(std::move(about_path)),
      label(std::move(about_label)),
      message(std::move(text)),
      error_number(system_error) {
    // Each part that is present adds its own " : ". So a path alone gives "a.tif : file not
    // found." and both would give "a.tif : label : text".
    if (path) text_line_.append(*path).append(" : ");
    if (label) text_line_.append(*label).append(" : ");
    text_line_.append(message);
}

std::string Failure::line() const { return text_line_ + "\n"; }

// The pointer points into text_line_, so it lasts only as long as this Failure.
const char* Failure::what() const noexcept { return text_line_.c_str(); }

void fatal(const Message& message) { throw Failure(message.kind, std::nullopt, std::nullopt, message.text); }

void file_error(std::string_view path, const Message& message, int error_number) {
    throw Failure(message.kind, std::string(path), std::nullopt, message.text, error_number);
}

void labelled_error(std::string_view label, const Message& message) {
    throw Failure(message.kind, std::nullopt, std::string(label), message.text);
}

std::string warning_line(std::string_view path, std::string_view text) {
    std::string line(path);
    line.append(" : ").append(text).append(" (warning).");
    return line;
}

}  // namespace core
