/*
 * Implements the helpers declared in files.h: a scratch directory made with mkdtemp and removed
 * recursively, whole-file binary reads and writes, a byte comparison that reports where two
 * strings first differ, and a writer and a parser for HiPic images. The HiPic layout used here is
 * a 64-byte little-endian header ("IM", comment length at offset 2, width at 4, height at 6, image
 * type at 12), then the comment, then two bytes per sample in row order. hipic_bytes and
 * parse_hipic share that layout, so a file written by one reads back with the other.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tomoprep-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, which is why a writable
    // data() is passed; a failure only marks the test failed and construction goes on.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch directory";
    path = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when the directory is gone or
    // cannot be removed.
    std::filesystem::remove_all(path, error);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

static std::string hex_around(const std::string& bytes, std::size_t at) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // At most eight bytes from `at`, stopping at the end; `at` equal to the size gives "(end)",
    // which is how the shorter of two strings shows when it is a prefix of the other.
    for (std::size_t k = at; k < bytes.size() && k < at + 8; ++k) {
        unsigned char byte = static_cast<unsigned char>(bytes[k]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
        text += ' ';
    }
    return text.empty() ? "(end)" : text;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // Ends at the first differing index or at the shorter length: "abc" against "abd" gives 2, and
    // "ab" against "abc" also gives 2, with "(end)" for the first.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return testing::AssertionFailure() << "bytes differ: " << actual.size() << " bytes, expected "
                                       << expected.size() << "; first difference at offset " << at << ": "
                                       << hex_around(actual, at) << "instead of " << hex_around(expected, at);
}

// Low byte first; bits above 16 are dropped, so 0x1234 becomes 34 12.
static void put_word(std::string& bytes, unsigned value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::string hipic_header(int comment_length, int width, int height, int image_type) {
    std::string bytes = "IM";
    put_word(bytes, static_cast<unsigned>(comment_length));
    put_word(bytes, static_cast<unsigned>(width));
    put_word(bytes, static_cast<unsigned>(height));
    // Offsets 8 to 11 stay zero, the type goes at 12, and 50 zero bytes pad the header to 64.
    bytes.append(4, '\0');
    put_word(bytes, static_cast<unsigned>(image_type));
    bytes.append(50, '\0');
    return bytes;
}

std::string hipic_bytes(const Image& image, const std::string& comment) {
    // Type 2 is the only image type parse_hipic accepts.
    std::string bytes = hipic_header(static_cast<int>(comment.size()), image.width, image.height, 2) + comment;
    for (std::uint16_t sample : image.samples) put_word(bytes, sample);
    return bytes;
}

Image parse_hipic(const std::string& bytes, std::string* comment) {
    Image image;
    auto word = [&bytes](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // The size check comes first, so word(12) never reads past the end.
    if (bytes.size() < 64 || bytes.compare(0, 2, "IM") != 0 || word(12) != 2) {
        ADD_FAILURE() << "not a HiPic file of type 2 (" << bytes.size() << " bytes)";
        return image;
    }
    std::size_t comment_length = word(2);
    image.width = word(4);
    image.height = word(6);
    std::size_t first = 64 + comment_length;
    // For example, a 3 by 2 image with a 5-byte comment must be 64 + 5 + 12 = 81 bytes.
    std::size_t expected = first + 2 * static_cast<std::size_t>(image.width) * image.height;
    if (bytes.size() != expected) {
        ADD_FAILURE() << "HiPic file of " << bytes.size() << " bytes, expected " << expected;
        return image;
    }
    if (comment != nullptr) *comment = bytes.substr(64, comment_length);
    for (std::size_t at = first; at < bytes.size(); at += 2)
        image.samples.push_back(static_cast<std::uint16_t>(word(at)));
    return image;
}

}  // namespace testing_support
