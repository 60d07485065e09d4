// Unit tests of the HiPic reader's word and sample reading.
// Build and run: cmake --build --preset release && ctest --preset release -R '^hipic_test\.'
#include <gtest/gtest.h>

#include "core/byte_stream.h"
#include "imagefile/hipic.h"
#include "support/files.h"

using namespace testing_support;

TEST(HipicWord, ComposesLowByteFirstAndReportsEndOfFile) {
    ScratchDir dir;
    write_file(dir.file("w"), std::string("\x34\x12\xFF\xFF\x07", 5));
    core::ByteReader reader;
    ASSERT_TRUE(core::open_reader(reader, dir.file("w").c_str()));
    EXPECT_EQ(imagefile::read_hipic_word(reader), 0x1234);
    EXPECT_EQ(imagefile::read_hipic_word(reader), 65535);
    EXPECT_EQ(imagefile::read_hipic_word(reader), -1);  // one byte left
    EXPECT_EQ(imagefile::read_hipic_word(reader), -1);
    core::close_reader(reader);
}
