// The TIFF reader called directly: what a probe checks and what only decoding
// checks, descriptions, hostile sizes that must fail fast without taking the
// machine's memory, and the strip decoders' byte-at-a-time and bulk paths.
// Build and run: cmake --build --preset release && ctest --preset release -R '^tiff_read_test\.'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/image_rows.h"
#include "imagefile/predictor.h"
#include "imagefile/tiff_input.h"
#include "imagefile/tiff_read.h"
#include "support/failures.h"
#include "support/files.h"
#include "support/tiff_files.h"
#include "support/vector_levels.h"

using namespace testing_support;

namespace {

// The reader's failure names the file and gives `message`.
#define EXPECT_TIFF_FAILS(statement, text) EXPECT_EQ(failure_of([&] { statement; }).message, std::string(text))

TiffBuilder lzw_file(std::uint16_t predictor, bool photometric) {
    TiffBuilder tiff;
    tiff.grey(3, 2, 8);
    if (!photometric) tiff.remove(262);
    tiff.value(259, tiff_short, 5);
    tiff.value(317, tiff_short, predictor);
    tiff.strips({lzw_stream({256, 1, 2, 3, 4, 5, 6, 257})});
    return tiff;
}

}  // namespace

TEST(TiffRead, ProbeChecksOnlyHeaderSizeAndDepth) {
    ScratchDir dir;
    struct Case {
        TiffBuilder tiff;
        const char* decoding_message;
    };
    Case cases[] = {{lzw_file(3, true), "unknown differencing predictor."},
                    {lzw_file(1, false), "bad photometric interpretation."}};
    for (Case& c : cases) {
        std::string path = dir.file("probe.tif");
        write_file(path, c.tiff.bytes());
        imagefile::TiffInfo info = imagefile::read_tiff_info(path.c_str());
        EXPECT_EQ(info.width, 3u);
        EXPECT_EQ(info.height, 2u);
        EXPECT_EQ(info.bits, 8);
        EXPECT_TIFF_FAILS(imagefile::read_tiff(path.c_str(), {}), c.decoding_message);
    }
    TiffBuilder good = lzw_file(2, true);
    std::string path = dir.file("good.tif");
    write_file(path, good.bytes());
    imagefile::TiffImage image = imagefile::read_tiff(path.c_str(), {});
    EXPECT_EQ(std::vector<std::uint16_t>(image.rows.samples.get(), image.rows.samples.get() + 6),
              (std::vector<std::uint16_t>{1, 3, 6, 4, 9, 15}));
}

TEST(TiffRead, ThreeValuedBitsPerSampleProbesAsOneBit) {
    ScratchDir dir;
    TiffBuilder tiff;
    tiff.value(256, tiff_short, 4);
    tiff.value(257, tiff_short, 4);
    tiff.values(258, tiff_short, {8, 8, 8});
    std::string path = dir.file("rgb.tif");
    write_file(path, tiff.bytes());
    EXPECT_EQ(imagefile::read_tiff_info(path.c_str()).bits, 1);
}

TEST(TiffRead, DescriptionIsReadOnlyWhenAskedForAndOnlyAsAscii) {
    ScratchDir dir;
    std::string path = dir.file("d.tif");
    TiffBuilder broken;
    broken.grey(2, 2, 8);
    broken.raw(270, tiff_ascii, 0xFFFFFFFFu, 8);  // 4 GiB claimed by a tiny file
    write_file(path, broken.bytes());
    EXPECT_EQ(imagefile::read_tiff_info(path.c_str()).width, 2u);
    EXPECT_TIFF_FAILS(imagefile::read_tiff_info(path.c_str(), true), "missing image description.");

    TiffBuilder not_ascii;
    not_ascii.grey(2, 2, 8);
    not_ascii.values(270, tiff_short, {65, 66, 67});
    write_file(path, not_ascii.bytes());
    EXPECT_FALSE(imagefile::read_tiff_info(path.c_str(), true).description.has_value());

    TiffBuilder empty;
    empty.grey(2, 2, 8);
    empty.description("");
    write_file(path, empty.bytes());
    EXPECT_EQ(imagefile::read_tiff_info(path.c_str(), true).description, std::optional<std::string>(""));
}

// Files of a few hundred bytes claiming enormous images or tables end at once
// with the message their data give, without touching gigabytes.
TEST(TiffRead, HostileSizesFailFast) {
    ScratchDir dir;
    struct Case {
        const char* name;
        TiffBuilder tiff;
        const char* message;
    };
    auto image = [](std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint16_t compression,
                    const std::string& strip) {
        TiffBuilder tiff;
        tiff.grey(width, height, bits);
        tiff.value(259, tiff_short, compression);
        tiff.strips({strip});
        return tiff;
    };
    TiffBuilder huge_table;
    huge_table.grey(1, 0x7FFFFFFF, 8);
    huge_table.value(278, tiff_long, 1);
    huge_table.raw(273, tiff_long, 0x7FFFFFFF, 8);
    huge_table.raw(279, tiff_long, 0x7FFFFFFF, 8);
    TiffBuilder huge_count = huge_table;
    huge_count.remove(273);
    huge_count.raw(273, tiff_short, 0x7FFFFFFE, 8);
    std::vector<Case> cases = {
        {"2^31-1 squared", image(0x7FFFFFFF, 0x7FFFFFFF, 16, 1, "abcd"), "no allocatable memory for cell."},
        {"one column of 2^31-1 rows", image(1, 0x7FFFFFFF, 16, 1, std::string(100, 'x')), "too few codes."},
        {"one row of 2^31-1 samples", image(0x7FFFFFFF, 1, 16, 1, std::string(100, 'x')), "too few codes."},
        {"LZW row of 2^31-1 samples", image(0x7FFFFFFF, 1, 8, 5, lzw_stream({256, 1, 258, 259, 260})),
         "LZW too few codes."},
        {"PackBits column", image(1, 0x7FFFFFFF, 8, 32773, "\x81\x01\x81\x01"), "MPB too few codes."},
        {"strip table of 2^31-1 entries", huge_table, "unexpected end of file."},
        {"strip table of the wrong count", huge_count, "bad number of strip offset."},
    };
    for (Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // All but the first reserve 4 GiB of image that stays untouched;
        // AddressSanitizer's allocator spends tens of seconds on the bookkeeping
        // of such a block, so only the release build times them.
        if (&c != &cases.front()) continue;
#endif
        std::string path = dir.file("hostile.tif");
        write_file(path, c.tiff.bytes());
        auto start = std::chrono::steady_clock::now();
        EXPECT_TIFF_FAILS(imagefile::read_tiff(path.c_str(), {}), c.message) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
}

// ------------------------------------------------------------ decoders

namespace {

namespace tiff = imagefile::tiff;

// Decodes `strip` (written to a file) with `decoder`, taking the bytes in
// pieces of the given sizes; a size of 0 takes one byte through next_byte.
// With `reversed` the strip is stored bit-reversed, as FillOrder 2 has it.
// `left` receives the strip's raw bytes that the decoder has not taken.
std::string decode(const std::string& strip, const tiff::StripDecoder& decoder,
                   const std::vector<std::size_t>& pieces, bool reversed = false, std::uint32_t* left = nullptr) {
    ScratchDir dir;
    std::string path = dir.file("strip");
    std::string stored = strip;
    if (reversed)
        for (char& ch : stored) ch = static_cast<char>(tiff::reversed_fill_order[static_cast<unsigned char>(ch)]);
    write_file(path, "padding!" + stored);
    tiff::TiffInput input;
    tiff::open_input(input, path.c_str());
    input.decoder = &decoder;
    input.fill_order = reversed ? tiff::reversed_fill_order.data() : tiff::identity_fill_order.data();
    decoder.begin_strip(input, 8, static_cast<std::uint32_t>(strip.size()));
    std::string out;
    for (std::size_t piece : pieces) {
        if (piece == 0) {
            out.push_back(static_cast<char>(decoder.next_byte(input)));
        } else {
            std::string bytes(piece, '\0');
            decoder.next_bytes(input, reinterpret_cast<unsigned char*>(bytes.data()), piece);
            out += bytes;
        }
    }
    if (left != nullptr) *left = input.remaining;
    return out;
}

}  // namespace

TEST(StripDecoders, ByteAtATimeAndBulkReadsAgree) {
    // A stream with long strings, a code equal to the next code and a reset.
    std::vector<unsigned> codes = {256, 7, 7, 258, 259, 260, 8, 9, 263, 256, 1, 2, 258, 260};
    std::string lzw = lzw_stream(codes);
    std::string packbits = std::string("\xF0\x05\x80\x03\x01\x02\x03\x04\xFD\x09", 10);
    struct Case {
        const tiff::StripDecoder* decoder;
        std::string strip;
        std::string expected;
    };
    std::string lzw_expected = std::string(9, '\7') + "\x08\x09\x08\x09" + std::string("\1\2\1\2\1\2\1", 7);
    const Case cases[] = {
        {&tiff::lzw_decoder, lzw, lzw_expected},
        {&tiff::packbits_decoder, packbits, std::string(17, '\5') + "\1\2\3\4" + "\x09\x09\x09\x09"},
    };
    for (const Case& c : cases) {
        std::size_t total = c.expected.size();
        std::vector<std::size_t> one_by_one(total, 0);
        EXPECT_EQ(decode(c.strip, *c.decoder, one_by_one), c.expected);
        EXPECT_EQ(decode(c.strip, *c.decoder, {total}), c.expected);
        for (std::size_t split = 1; split < total; ++split) {
            std::vector<std::size_t> pieces = {split, 0};
            if (total > split + 1) pieces.push_back(total - split - 1);
            EXPECT_EQ(decode(c.strip, *c.decoder, pieces), c.expected) << "split at " << split;
        }
    }
}

namespace {

// The codes a TIFF writer's LZW encoder makes of `data`: a clear code first,
// another whenever the table nears its 4096 entries, the end code last.
std::vector<unsigned> lzw_codes(const std::string& data) {
    std::vector<unsigned> codes = {256};
    std::unordered_map<std::string, unsigned> table;
    unsigned next = 258;
    auto code_of = [&table](const std::string& string) {
        return string.size() == 1 ? static_cast<unsigned char>(string[0]) : table.at(string);
    };
    std::string string;
    for (char ch : data) {
        std::string longer = string + ch;
        if (longer.size() == 1 || table.count(longer) != 0) {
            string = longer;
            continue;
        }
        codes.push_back(code_of(string));
        table[longer] = next++;
        string.assign(1, ch);
        if (next == 4000) {
            codes.push_back(256);
            table.clear();
            next = 258;
        }
    }
    if (!string.empty()) codes.push_back(code_of(string));
    codes.push_back(257);
    return codes;
}

// "" when `got` is `want`, else where they part (the strings are too long to print).
std::string difference(const std::string& got, const std::string& want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    if (at == got.size() && at == want.size()) return "";
    char text[128];
    std::snprintf(text, sizeof text, "%zu bytes instead of %zu; first difference at byte %zu: %d instead of %d",
                  got.size(), want.size(), at, at < got.size() ? static_cast<unsigned char>(got[at]) : -1,
                  at < want.size() ? static_cast<unsigned char>(want[at]) : -1);
    return text;
}

std::string make_bytes(std::size_t size, unsigned (*byte)(std::size_t k, std::uint32_t noise)) {
    std::string bytes(size, '\0');
    std::uint32_t seed = 7;
    for (std::size_t k = 0; k < size; ++k) {
        seed = seed * 1103515245 + 12345;
        bytes[k] = static_cast<char>(byte(k, seed >> 16));
    }
    return bytes;
}

}  // namespace

// The LZW decoder takes its raw bytes four at a time where it can, and keeps
// the first bytes of every string in the table; near the end of the read
// buffer or of the strip, and for FillOrder 2, it takes them one at a time.
// Every way of asking for the bytes must give the data that was encoded,
// for strings of every length: noise (one- and two-byte strings, codes of
// every width, many table resets), smooth ramps and long runs (strings of
// hundreds and thousands of bytes). Strips over 256 KiB cross the end of
// the read buffer. Bytes read ahead are handed back: every way leaves the
// same raw bytes untaken as reading one byte at a time does, which is what
// the checks at the strip's end rely on.
TEST(StripDecoders, LzwGivesTheEncodedDataHoweverItIsAskedFor) {
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"noise", make_bytes(300000, [](std::size_t, std::uint32_t noise) { return noise & 0x3F; })},
        {"16-bit photon noise",
         make_bytes(300000, [](std::size_t k,
                               std::uint32_t noise) { return k % 2 == 0 ? noise & 0xFF : 0x0F + (noise & 1); })},
        {"smooth 16-bit ramp", make_bytes(300000,
                                          [](std::size_t k, std::uint32_t) {
                                              unsigned value = 3000 + static_cast<unsigned>(k / 2 / 600);
                                              return k % 2 == 0 ? value & 0xFF : value >> 8;
                                          })},
        {"a random block repeated", make_bytes(300000,
                                               [](std::size_t k, std::uint32_t) {
                                                   return static_cast<unsigned>((k % 1009) * 2654435761u >> 13) &
                                                          0xFF;
                                               })},
        {"one long run", std::string(200000, '\x55')},
        {"short", "ab"},
        {"one byte", "z"},
    };
    for (const Case& c : cases) {
        std::string strip = lzw_stream(lzw_codes(c.data));
        const std::size_t total = c.data.size();
        std::vector<std::size_t> rows;  // rows of odd sizes, as the row unpackers ask
        for (std::size_t done = 0, k = 0; done < total; ++k) {
            std::size_t piece = std::min<std::size_t>(total - done, (k % 3 == 0 ? 4093 : k % 3 == 1 ? 5 : 1));
            rows.push_back(piece);
            done += piece;
        }
        std::vector<std::size_t> one_by_one(total, 0);
        std::uint32_t plain_left = 0;  // one byte at a time with FillOrder 2: no raw byte read ahead
        EXPECT_EQ(difference(decode(strip, tiff::lzw_decoder, one_by_one, true, &plain_left), c.data), "")
            << c.name;
        struct Way {
            const char* name;
            const std::vector<std::size_t>& pieces;
        };
        for (const Way& way : {Way{"at once", {total}}, Way{"in rows", rows}, Way{"byte by byte", one_by_one}}) {
            for (bool reversed : {false, true}) {
                std::uint32_t left = 0;
                std::string got = decode(strip, tiff::lzw_decoder, way.pieces, reversed, &left);
                EXPECT_EQ(difference(got, c.data), "")
                    << c.name << " " << way.name << (reversed ? " (fill order 2)" : "");
                EXPECT_EQ(left, plain_left) << c.name << " " << way.name << (reversed ? " (fill order 2)" : "");
            }
        }
    }
}

namespace {

class PredictorPaths : public testing_support::VectorLevelTest {};

}  // namespace

// Horizontal differencing undone on every level (the vector levels take eight
// samples a step), against the rule itself: each sample the sum of its
// stored difference and its restored left neighbour, modulo 2^bits. Rows of
// every width up to three steps and their remainders, at every depth.
TEST_P(PredictorPaths, UndoesDifferencingLikeThePlainRule) {
    std::mt19937 random(77);
    for (unsigned bits = 1; bits <= 16; ++bits) {
        const std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
        std::uniform_int_distribution<int> difference(0, mask);
        for (std::uint32_t width = 1; width <= 27; ++width) {
            std::vector<std::uint16_t> row(width);
            for (std::uint16_t& sample : row) sample = static_cast<std::uint16_t>(difference(random));
            std::vector<std::uint16_t> expected = row;
            for (std::uint32_t x = 1; x < width; ++x)
                expected[x] = static_cast<std::uint16_t>((expected[x - 1] + expected[x]) % (mask + 1u));
            imagefile::tiff::undo_differencing(row.data(), width, mask, GetParam());
            EXPECT_EQ(row, expected) << bits << " bits, width " << width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TiffRead, PredictorPaths, testing_support::all_vector_levels(),
                         testing_support::vector_level_param_name);
