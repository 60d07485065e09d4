// Files for tests: a scratch directory per test, whole-file reads and writes,
// and HiPic images built byte by byte, independently of the library's writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Byte strings compared for a test: on a difference, the message gives both
// sizes, the first differing offset and the bytes there in hex.
//   EXPECT_TRUE(same_bytes(read_file(path), expected));
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// A grey image of 16-bit samples, row 0 first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> samples;
    std::uint16_t at(int x, int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

// An image whose sample at (x, y) is value(x, y).
template <class Value>
Image make_image(int width, int height, Value value) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.samples.push_back(static_cast<std::uint16_t>(value(x, y)));
    return image;
}

// A ramp over both axes whose samples differ from pixel to pixel and are
// neither 0 nor 65535, so a lost, moved or nulled sample shows.
inline Image ramp_image(int width, int height) {
    return make_image(width, height, [](int x, int y) { return (x * 37 + y * 101) % 60000 + 100; });
}

// The bytes of a HiPic file holding `image` and `comment`.
std::string hipic_bytes(const Image& image, const std::string& comment = "");
// A HiPic header with the given raw fields (for malformed files).
std::string hipic_header(int comment_length, int width, int height, int image_type);
// Parses a HiPic file made by the suite; fails the test when it is malformed.
Image parse_hipic(const std::string& bytes, std::string* comment = nullptr);

}  // namespace testing_support
