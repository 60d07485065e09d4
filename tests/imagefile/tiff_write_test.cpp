// Tests of the TIFF writer: the file layout byte for byte, bit packing at
// every width, failures, and (with libtiff) an independent reader's view.
// Build and run: cmake --build --preset release && ctest --preset release -R '^tiff_write_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imagefile/tiff_write.h"
#include "support/failures.h"
#include "support/files.h"

#ifdef HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace testing_support;

namespace {

// The writer's files use the host's byte order. The expected bytes and the readers below follow
// it: "MM" with the most significant byte first on big-endian hosts, "II" otherwise.
constexpr bool big_endian_host = std::endian::native == std::endian::big;

// Multi-byte numbers in the host's order, composed independently of the writer.
struct HostBytes {
    std::string bytes;
    // Keeps only the low eight bits, so u16 and u32 can pass shifted values without masking them;
    // each call returns *this so that calls chain.
    HostBytes& u8(unsigned value) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        return *this;
    }
    HostBytes& u16(unsigned value) {
        // On a little-endian host, 0x1234 becomes the bytes 34 12. Only bits 0 to 15 survive,
        // because u8 masks each half.
        return big_endian_host ? u8(value >> 8).u8(value) : u8(value).u8(value >> 8);
    }
    HostBytes& u32(std::uint32_t value) {
        // Built from two u16 halves; u16(value) keeps only the low half through u8's mask.
        return big_endian_host ? u16(value >> 16).u16(value) : u16(value).u16(value >> 16);
    }
    HostBytes& text(const std::string& value) {
        bytes += value;
        return *this;
    }
    // One 12-byte IFD entry: tag, type 3 (SHORT), count 1, then the value in the first two bytes
    // of the four-byte field, zero-padded.
    HostBytes& short_entry(unsigned tag, unsigned value) { return u16(tag).u16(3).u32(1).u16(value).u16(0); }
    // Type 4 (LONG): the four-byte field holds either the single value or the offset of a table of
    // `count` values.
    HostBytes& long_entry(unsigned tag, std::uint32_t count, std::uint32_t value) {
        return u16(tag).u16(4).u32(count).u32(value);
    }
};

// at() throws std::out_of_range for an offset past the end of the file, instead of reading beyond
// the string.
unsigned get16(const std::string& file, std::size_t offset) {
    unsigned a = static_cast<unsigned char>(file.at(offset));
    unsigned b = static_cast<unsigned char>(file.at(offset + 1));
    // Mirrors HostBytes::u16, so a value written there reads back unchanged on either kind of
    // host.
    return big_endian_host ? (a << 8 | b) : (b << 8 | a);
}

// On a little-endian host the half at offset + 2 is the high one, so 0x00004E20 is stored as 20 4E
// 00 00.
std::uint32_t get32(const std::string& file, std::size_t offset) {
    std::uint32_t a = get16(file, offset);
    std::uint32_t b = get16(file, offset + 2);
    return big_endian_host ? (a << 16 | b) : (b << 16 | a);
}

// One decoded IFD entry, as directory() reads it back from the writer's file.
struct Entry {
    unsigned tag = 0;
    unsigned type = 0;
    std::uint32_t count = 0;
    std::string field;    // the 4 raw bytes of the value field
    // Left uninitialised here and always set by directory(). For an ASCII entry it is the whole
    // four-byte field read as a number, which is the text's offset when count exceeds 4.
    std::uint32_t value;  // a SHORT or a LONG in the value field
};

// The IFD of a file the writer made: its entries in file order.
std::vector<Entry> directory(const std::string& file) {
    // Bytes 0 to 3 hold the byte order mark and 42; bytes 4 to 7 give the offset of the first IFD.
    std::uint32_t offset = get32(file, 4);
    unsigned count = get16(file, offset);
    std::vector<Entry> entries;
    for (unsigned k = 0; k < count; ++k) {
        // Entries are 12 bytes each and follow the two-byte entry count.
        std::size_t at = offset + 2 + 12 * k;
        unsigned type = get16(file, at + 2);
        // A SHORT sits in the first two bytes of the field; every other type is read as four
        // bytes.
        std::uint32_t value = type == 3 ? get16(file, at + 8) : get32(file, at + 8);
        entries.push_back({get16(file, at), type, get32(file, at + 4), file.substr(at + 8, 4), value});
    }
    // The four bytes after the last entry give the next IFD's offset, and 0 means that the file
    // holds one image.
    EXPECT_EQ(get32(file, offset + 2 + 12 * count), 0u) << "next IFD";
    // The writer puts the IFD last. For a 2 x 2 image at 8 bits: IFD at 12, plus 2 + 120 + 4
    // bytes, ends at 138.
    EXPECT_EQ(offset + 2 + 12 * count + 4, file.size()) << "the IFD ends the file";
    return entries;
}

// The value field of `tag`: a single value, or the offset of a table.
std::uint32_t tag_value(const std::string& file, unsigned tag) {
    // The whole directory is parsed again on each call, so its end-of-file checks run each time.
    // For a table entry the returned value is the table's offset.
    for (const Entry& entry : directory(file))
        if (entry.tag == tag) return entry.value;
    // Marks the test as failed but lets it go on. The 0 returned is a placeholder that later
    // checks may also trip over.
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The pointer points into `entries` and is valid only as long as that vector lives.
const Entry* find_entry(const std::vector<Entry>& entries, unsigned tag) {
    for (const Entry& entry : entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

std::string write_image(const ScratchDir& dir, const Image& image, int bits,
                        const std::optional<std::string>& description = std::nullopt) {
    std::string path = dir.file("out.tif");
    // The row stride equals the width, so the rows lie back to back. A missing description is
    // passed as a null pointer, and then no tag 270 is written.
    imagefile::write_tiff(path.c_str(), {}, {image.samples.data(), image.width, image.height, image.width}, bits,
                          description ? description->c_str() : nullptr);
    return read_file(path);
}

}  // namespace

// Layout: an 8-byte header, the 4 sample bytes at offset 8, then 10 entries in ascending tag
// order. RowsPerStrip is 8192 / 2 row bytes = 4096, and the single strip is 4 bytes at offset 8.
TEST(TiffLayout, TwoByTwoEightBitsWithoutDescriptionIsWholeFile) {
    ScratchDir dir;
    Image image = make_image(2, 2, [](int x, int y) { return 10 * y + x + 1; });
    HostBytes expected;
    expected.text(big_endian_host ? "MM" : "II").u16(42).u32(12);
    // Samples are 10 * y + x + 1, so the rows are 1 2 and 11 12.
    expected.u8(1).u8(2).u8(11).u8(12);
    expected.u16(10)
        .short_entry(256, 2)
        .short_entry(257, 2)
        .short_entry(258, 8)
        .short_entry(259, 1)
        .short_entry(262, 1)
        .long_entry(273, 1, 8)
        .short_entry(277, 1)
        .short_entry(278, 4096)
        .long_entry(279, 1, 4)
        .short_entry(284, 1)
        .u32(0);
    std::string file = write_image(dir, image, 8);
    // 138 = 8 header + 4 data + 2 count + 10 x 12 entries + 4 next-IFD offset.
    EXPECT_EQ(file.size(), 138u);
    EXPECT_EQ(file, expected.bytes);
}

TEST(TiffLayout, OddDataEndIsPaddedBeforeTheDirectory) {
    ScratchDir dir;
    std::string file = write_image(dir, make_image(3, 1, [](int x, int) { return 0xF0 + x; }), 8);
    // The 3 data bytes end at 11, and a zero pad puts the IFD at the even offset 12. The strip
    // byte count stays 3, so the pad is not part of the strip.
    EXPECT_EQ(file.substr(8, 4), std::string("\xF0\xF1\xF2\x00", 4));
    EXPECT_EQ(get32(file, 4), 12u);
    EXPECT_EQ(tag_value(file, 279), 3u);
}

TEST(TiffLayout, SeveralStripsGetOffsetAndCountTables) {
    ScratchDir dir;
    // Rows of 2000 bytes give 8192 / 2000 = 4 rows per strip. The 10 rows make strips of 4, 4 and
    // 2 rows: 8000, 8000 and 4000 bytes at 8, 8008 and 16008.
    Image image = make_image(1000, 10, [](int x, int y) { return x * 7 + y * 1000; });
    std::string file = write_image(dir, image, 16);
    // The data ends at 20008. The offsets table takes 12 bytes, the counts table the next 12, so
    // the IFD starts at 20032.
    EXPECT_EQ(get32(file, 4), 20032u);
    HostBytes tables;
    tables.u32(8).u32(8008).u32(16008).u32(8000).u32(8000).u32(4000);
    EXPECT_EQ(file.substr(20008, 24), tables.bytes);
    std::vector<Entry> entries = directory(file);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(find_entry(entries, 273)->count, 3u);
    EXPECT_EQ(find_entry(entries, 279)->count, 3u);
    EXPECT_EQ(tag_value(file, 273), 20008u);
    EXPECT_EQ(tag_value(file, 279), 20020u);
    EXPECT_EQ(tag_value(file, 278), 4u);
    // Samples in host order, row after row from offset 8.
    EXPECT_EQ(get16(file, 8 + 2 * 999), 999u * 7);
    EXPECT_EQ(get16(file, 8 + 2000 * 9 + 2 * 3), 3u * 7 + 9000);
}

TEST(TiffLayout, RowLongerThanAStripIsAStripOfItsOwn) {
    ScratchDir dir;
    // A 16-bit row of 5000 samples is 10000 bytes, more than 8192, so RowsPerStrip is 1 and there
    // are three strips of 10000 bytes. The tables follow the data at 30008.
    Image image = make_image(5000, 3, [](int x, int y) { return x + y; });
    std::string file = write_image(dir, image, 16);
    EXPECT_EQ(tag_value(file, 278), 1u);
    std::uint32_t table = tag_value(file, 273);
    EXPECT_EQ(table, 8u + 30000u);
    HostBytes tables;
    tables.u32(8).u32(10008).u32(20008).u32(10000).u32(10000).u32(10000);
    EXPECT_EQ(file.substr(table, 24), tables.bytes);
    EXPECT_EQ(tag_value(file, 279), table + 12);
}

TEST(TiffLayout, WidthAndHeightAreShortUpTo65535AndLongAbove) {
    struct Case {
        int width, height;
        unsigned width_type, height_type;
    };
    // 65535 is the largest side stored as SHORT (type 3); 65536 needs LONG (type 4). One bit per
    // sample keeps the 65536-wide row at 8192 bytes.
    for (Case c : {Case{65535, 1, 3, 3}, Case{65536, 1, 4, 3}, Case{1, 65535, 3, 3}, Case{1, 65536, 3, 4}}) {
        ScratchDir dir;
        Image image = make_image(c.width, c.height, [](int, int) { return 1; });
        std::string file = write_image(dir, image, 1);
        std::vector<Entry> entries = directory(file);
        // Width (256) and height (257) have the lowest tags, so they are the first two entries.
        EXPECT_EQ(entries[0].type, c.width_type) << c.width << " x " << c.height;
        EXPECT_EQ(entries[1].type, c.height_type) << c.width << " x " << c.height;
        EXPECT_EQ(tag_value(file, 256), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(tag_value(file, 257), static_cast<std::uint32_t>(c.height));
    }
}

// The ASCII count includes the closing NUL. Up to 4 bytes, the text fits in the value field. A
// longer text is placed at offset 8, padded to an even length, and the pixel data follows it.
TEST(TiffLayout, DescriptionInsideItsEntryUpToFourBytesAtOffsetEightBeyond) {
    struct Case {
        std::optional<std::string> description;
        std::size_t entries;
        std::string field;     // value field of the ImageDescription entry
        std::string at_eight;  // bytes from offset 8 up to the pixel data
    };
    HostBytes eight;
    eight.u32(8);
    // No description leaves out tag 270. An empty one still gets a tag with count 1, just the NUL.
    // "abcd" plus NUL is 5 bytes, padded to 6.
    const Case cases[] = {
        {std::nullopt, 10, "", ""},
        {"", 11, std::string(4, '\0'), ""},
        {"a", 11, std::string("a\0\0\0", 4), ""},
        {"ab", 11, std::string("ab\0\0", 4), ""},
        {"abc", 11, std::string("abc\0", 4), ""},
        {"abcd", 11, eight.bytes, std::string("abcd\0\0", 6)},
        {"abcde", 11, eight.bytes, std::string("abcde\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description ? "\"" + *c.description + "\"" : "none");
        ScratchDir dir;
        std::string file =
            write_image(dir, make_image(2, 1, [](int x, int) { return 0x41 + x; }), 8, c.description);
        std::vector<Entry> entries = directory(file);
        ASSERT_EQ(entries.size(), c.entries);
        std::uint32_t data = tag_value(file, 273);
        // The pixel data starts right after any description text, at 8 + 6 = 14 for the texts of
        // four and five characters.
        EXPECT_EQ(data, 8 + c.at_eight.size());
        EXPECT_EQ(file.substr(8, c.at_eight.size()), c.at_eight);
        EXPECT_EQ(file.substr(data, 2), "AB");
        const Entry* entry = find_entry(entries, 270);
        if (!c.description) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        // Tag 270 sorts after 256, 257, 258, 259 and 262, so it is at index 5.
        EXPECT_EQ(&*entry, &entries[5]) << "ImageDescription is the sixth entry";
        EXPECT_EQ(entry->type, 2u);
        EXPECT_EQ(entry->count, c.description->size() + 1);
        EXPECT_EQ(entry->field, c.field);
    }
}

// Photometric is 0 (WhiteIsZero) only at 1 bit and 1 (BlackIsZero) at every other depth from 2 to
// 32.
TEST(TiffLayout, OneBitIsWhiteIsZeroEveryOtherWidthBlackIsZero) {
    for (int bits = 1; bits <= 32; ++bits) {
        ScratchDir dir;
        std::string file = write_image(dir, make_image(3, 2, [](int x, int) { return x & 1; }), bits);
        EXPECT_EQ(tag_value(file, 262), bits == 1 ? 0u : 1u) << bits << " bits";
        EXPECT_EQ(tag_value(file, 258), static_cast<std::uint32_t>(bits));
    }
}

// 1 bit, {1,0,1}: 101 padded to 10100000 = A0. 12 bits: ABC then 123 gives AB C1 23. 2 bits,
// {3,0,1,2,3}: 11000110 11000000 = C6 C0.
TEST(TiffPacking, ExamplesPackMostSignificantBitFirst) {
    struct Case {
        int bits;
        std::vector<std::uint16_t> row;
        std::string bytes;
    };
    const Case cases[] = {
        {1, {1, 0, 1}, "\xA0"},
        {4, {0x1, 0x2, 0x3}, "\x12\x30"},
        {12, {0xABC, 0x123}, "\xAB\xC1\x23"},
        {2, {3, 0, 1, 2, 3}, std::string("\xC6\xC0", 2)},
        {8, {0x12, 0xFF}, "\x12\xFF"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Image image{static_cast<int>(c.row.size()), 1, c.row};
        std::string file = write_image(dir, image, c.bits);
        EXPECT_EQ(file.substr(8, c.bytes.size()), c.bytes) << c.bits << " bits";
        // The strip byte count covers the packed row, including the padding bits of its last byte.
        EXPECT_EQ(tag_value(file, 279), c.bytes.size()) << c.bits << " bits";
    }
}

TEST(TiffPacking, EveryRowStartsOnAByteBoundary) {
    ScratchDir dir;
    // Row 0 is 0,1,0, giving 010 padded to 0x40; row 1 is 1,0,1, giving 0xA0. Each row pads to a
    // whole byte, so 2 bytes and not 1.
    std::string file = write_image(dir, make_image(3, 2, [](int x, int y) { return (x + y) & 1; }), 1);
    EXPECT_EQ(tag_value(file, 279), 2u);
    EXPECT_EQ(file.substr(8, 2), std::string("\x40\xA0", 2));
}

// Every width against a bit string built one character per bit, with rows
// long enough to cross the writer's internal chunks.
TEST(TiffPacking, EveryWidthMatchesTheConcatenatedBitString) {
    for (int bits = 1; bits <= 32; ++bits) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const int width = 9001;
        const int height = 3;
        // A linear congruential generator with a seed per depth, so that each depth gets its own
        // samples.
        std::uint32_t state = 12345u + bits;
        Image image = make_image(width, height, [&](int, int) {
            state = state * 1103515245u + 12345u;
            std::uint32_t sample = (state >> 8) & 0xFFFF;
            // Below 16 bits the sample is masked to the depth. From 16 bits up, a whole 16-bit
            // value is kept, and the higher bits of a 32-bit sample are zero.
            return bits < 16 ? sample & ((1u << bits) - 1) : sample;
        });
        std::string expected;
        for (int y = 0; y < height; ++y) {
            std::string bit_string;
            for (int x = 0; x < width; ++x)
                for (int b = bits - 1; b >= 0; --b)
                    bit_string.push_back(b < 16 && (image.at(x, y) >> b & 1) ? '1' : '0');
            while (bit_string.size() % 8 != 0) bit_string.push_back('0');
            for (std::size_t k = 0; k < bit_string.size(); k += 8)
                expected.push_back(static_cast<char>(std::stoi(bit_string.substr(k, 8), nullptr, 2)));
        }
        if (bits == 16 || bits == 32) {
            // Whole-byte widths are in host order, not most significant byte first.
            if (!big_endian_host) {
                // The bit string reads as most significant byte first, so on a little-endian host
                // each 2- or 4-byte group is reversed.
                for (std::size_t k = 0; k < expected.size(); k += bits / 8)
                    std::reverse(expected.begin() + k, expected.begin() + k + bits / 8);
            }
        }
        ScratchDir dir;
        std::string file = write_image(dir, image, bits);
        std::uint32_t strips = 0;
        std::string data;
        std::vector<Entry> entries = directory(file);
        // The count of the StripOffsets entry is the number of strips.
        strips = find_entry(entries, 273)->count;
        std::uint32_t offsets = tag_value(file, 273);
        std::uint32_t counts = tag_value(file, 279);
        for (std::uint32_t k = 0; k < strips; ++k) {
            // With one strip the value field holds the offset itself; with several it points to a
            // table of LONGs, and the same holds for the byte counts.
            std::uint32_t offset = strips == 1 ? offsets : get32(file, offsets + 4 * k);
            std::uint32_t count = strips == 1 ? counts : get32(file, counts + 4 * k);
            data += file.substr(offset, count);
        }
        EXPECT_EQ(data.size(), expected.size());
        EXPECT_TRUE(same_bytes(data, expected));
    }
}

TEST(TiffPacking, SamplesWiderThanTheWidthAreMaskedToTheirLowBits) {
    ScratchDir dir;
    // At 4 bits, 0xFFF3 keeps 3 and 0x0001 keeps 1, so the single byte is 0x31.
    Image image{2, 1, {0xFFF3, 0x0001}};
    std::string file = write_image(dir, image, 4);
    EXPECT_EQ(file.substr(8, 1), "\x31");
}

TEST(TiffRows, RowStrideSkipsTheRestOfEachRowBuffer) {
    ScratchDir dir;
    std::vector<std::uint16_t> buffer = {1, 2, 99, 99, 3, 4, 99, 99};
    std::string path = dir.file("strided.tif");
    // The view is 2 samples wide, 2 high, with a stride of 4; the 99s past each row must never
    // reach the file.
    imagefile::write_tiff(path.c_str(), {}, {buffer.data(), 2, 2, 4}, 8, nullptr);
    EXPECT_EQ(read_file(path).substr(8, 4), std::string("\x01\x02\x03\x04", 4));
}

// Failures name the output path given; sides near 2^31 at 32 bits would
// overflow the layout arithmetic if it were not checked first.
TEST(TiffFailure, OutputsThatCannotBeWrittenFailWithTheirPath) {
    ScratchDir dir;
    Image image = make_image(100, 100, [](int x, int) { return x; });
    // One row of 70000 ones serves as every row of the stride-0 views below.
    std::vector<std::uint16_t> row(70000, 1);
    struct Case {
        const char* name;
        std::string path;
        core::ImageView image;  // stride 0: every row is the same buffer, so no memory is needed
        int bits;
        std::string line;
        bool created;
    };
    // 70000 x 70000 bytes is about 4.9e9, above 2^32. 2147483647 x 4 bytes is above 2^32 even for
    // a single row.
    const Case cases[] = {
        {"full_device",
         "/dev/full",
         {image.samples.data(), 100, 100, 100},
         16,
         "/dev/full : file not stored.\n",
         true},
        {"uncreatable",
         dir.file("missing/out.tif"),
         {image.samples.data(), 2, 2, 2},
         8,
         dir.file("missing/out.tif") + " : file not stored.\n",
         false},
        {"beyond_four_gibibytes",
         dir.file("huge.tif"),
         {row.data(), 70000, 70000, 0},
         8,
         dir.file("huge.tif") + " : too large image size.\n",
         false},
        {"sides_near_two_to_the_31",
         dir.file("wide.tif"),
         {row.data(), 2147483647, 2147483647, 0},
         32,
         dir.file("wide.tif") + " : too large image size.\n",
         false},
        {"row_beyond_four_gibibytes",
         dir.file("row.tif"),
         {row.data(), 2147483647, 1, 0},
         32,
         dir.file("row.tif") + " : too large image size.\n",
         false},
    };
    for (const Case& c : cases) {
        core::Failure failure =
            failure_of([&] { imagefile::write_tiff(c.path.c_str(), {}, c.image, c.bits, c.name); });
        // line() gives "path : message.\n", with the path exactly as it was given.
        EXPECT_EQ(failure.line(), c.line) << c.name;
        // Only /dev/full exists afterwards, and it existed before. The other failures leave no
        // file at their path.
        EXPECT_EQ(file_exists(c.path), c.created) << c.name;
    }
}

#ifdef HAVE_LIBTIFF

namespace {

// Samples of one scanline as libtiff hands it over, unpacked here.
std::vector<std::uint32_t> unpack(const std::vector<unsigned char>& line, int bits, int width) {
    // The files are in host order, so 16- and 32-bit samples are copied as they come.
    std::vector<std::uint32_t> samples;
    if (bits == 16) {
        for (int x = 0; x < width; ++x) {
            std::uint16_t value;
            std::memcpy(&value, line.data() + 2 * x, 2);
            samples.push_back(value);
        }
        return samples;
    }
    if (bits == 32) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t value;
            std::memcpy(&value, line.data() + 4 * x, 4);
            samples.push_back(value);
        }
        return samples;
    }
    // Other depths are read most significant bit first, with the bit position running on across
    // samples; at 12 bits the second sample is bits 12 to 23.
    std::size_t bit = 0;
    for (int x = 0; x < width; ++x) {
        std::uint32_t value = 0;
        for (int b = 0; b < bits; ++b, ++bit) value = value << 1 | (line[bit / 8] >> (7 - bit % 8) & 1);
        samples.push_back(value);
    }
    return samples;
}

}  // namespace

TEST(TiffLibtiff, IndependentReaderSeesTheSamplesAndTags) {
    struct Case {
        int bits, width, height;
        std::optional<std::string> description;
    };
    // Narrow tall and wide short images give many strips, and single rows over 8192 bytes; the 1 x
    // 1 case is the smallest file.
    const Case cases[] = {
        {1, 77, 1200, std::nullopt}, {2, 33, 700, "two"},         {4, 1001, 40, "four bits"},
        {8, 3, 5000, std::nullopt},  {12, 513, 30, "twelve"},     {16, 1000, 10, "sixteen bits"},
        {16, 5000, 3, ""},           {32, 2100, 4, "thirty-two"}, {16, 1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        // Below 16 bits the values are masked to the depth; at 16 and 32 bits they are 16-bit
        // values.
        std::uint32_t mask = c.bits < 16 ? (1u << c.bits) - 1 : 0xFFFF;
        Image image =
            make_image(c.width, c.height, [&](int x, int y) { return (x * 31 + y * 17 + x * y) & mask; });
        ScratchDir dir;
        write_image(dir, image, c.bits, c.description);
        TIFF* tiff = TIFFOpen(dir.file("out.tif").c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        std::uint32_t width = 0, height = 0, rows_per_strip = 0;
        // Photometric starts at 9, so a field that libtiff leaves unset cannot pass as 0 or 1.
        std::uint16_t bits = 0, photometric = 9, samples_per_pixel = 0, compression = 0, planar = 0;
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip));
        EXPECT_EQ(width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(photometric, c.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(samples_per_pixel, 1);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        // Rows round up to whole bytes: 77 samples at 1 bit take 10 bytes.
        std::size_t row_bytes = (static_cast<std::size_t>(c.width) * c.bits + 7) / 8;
        // The writer's rule: 8192 / row bytes rows, or 1 when a single row exceeds 8192. 10-byte
        // rows give 819 rows per strip.
        EXPECT_EQ(rows_per_strip, row_bytes > 8192 ? 1u : 8192u / row_bytes);
        // Rounded up: 1200 rows at 819 per strip make 2 strips.
        EXPECT_EQ(TIFFNumberOfStrips(tiff), (height + rows_per_strip - 1) / rows_per_strip);
        for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip)
            EXPECT_LE(TIFFRawStripSize(tiff, strip),
                      static_cast<tmsize_t>(std::max<std::size_t>(8192, row_bytes)));
        char* description = nullptr;
        if (c.description) {
            ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description));
            EXPECT_EQ(std::string(description), *c.description);
        } else {
            EXPECT_FALSE(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description));
        }
        ASSERT_EQ(static_cast<std::size_t>(TIFFScanlineSize(tiff)), row_bytes);
        std::vector<unsigned char> line(row_bytes);
        for (int y = 0; y < c.height; ++y) {
            // TIFFReadScanline returns 1 on success; an ASSERT stops the case at the first bad
            // row.
            ASSERT_EQ(TIFFReadScanline(tiff, line.data(), static_cast<std::uint32_t>(y)), 1);
            std::vector<std::uint32_t> samples = unpack(line, c.bits, c.width);
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(samples[x], image.at(x, y)) << "at " << x << ", " << y;
        }
        TIFFClose(tiff);
    }
}

#else

// Without libtiff the comparisons with an independent reader are not built;
// ctest lists them as skipped, with the reason.
TEST(TiffLibtiff, IndependentReaderSeesTheSamplesAndTags) {
    // GTEST_SKIP makes ctest report the test as skipped with this text, rather than as passed.
    GTEST_SKIP() << "libtiff was not found when the build was configured: apt-get install libtiff-dev, then "
                    "configure again";
}

#endif
