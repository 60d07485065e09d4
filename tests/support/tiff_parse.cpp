/*
 * Reads back a single-image TIFF that is uncompressed with one sample per pixel, into an Image
 * with its bit depth, photometric value and description, without using the library. The header
 * gives the byte order and the first IFD; each entry's type and count decide whether its values
 * sit in the 4-byte field or at the offset stored there. Rows are then gathered strip by strip.
 * Every read goes through Reader, which returns 0 past the end and clears ok, so a truncated file
 * gives one test failure instead of reads outside the string.
 */
#include "support/tiff_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace testing_support {

namespace {

struct Reader {
    const std::string& bytes;
    bool big;
    bool ok = true;

    // Once a read falls past the end, ok stays false for the rest of the parse.
    std::uint32_t byte(std::uint64_t at) {
        if (at >= bytes.size()) {
            ok = false;
            return 0;
        }
        return static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]);
    }
    std::uint32_t u16(std::uint64_t at) {
        // Bytes 2A 00 read as 42 in "II" order and as 10752 in "MM" order.
        return big ? byte(at) << 8 | byte(at + 1) : byte(at) | byte(at + 1) << 8;
    }
    std::uint32_t u32(std::uint64_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16; }
};

struct Field {
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    // Either the entry's own value field or the offset that field holds.
    std::uint64_t at = 0;  // offset of the values
};

}  // namespace

ParsedTiff parse_tiff(const std::string& bytes) {
    ParsedTiff result;
    if (bytes.size() < 8 || (bytes.compare(0, 2, "II") != 0 && bytes.compare(0, 2, "MM") != 0)) {
        ADD_FAILURE() << "not a TIFF file (" << bytes.size() << " bytes)";
        return result;
    }
    // The first byte alone sets the order; the check above has already limited it to "II" or "MM".
    Reader in{bytes, bytes[0] == 'M'};
    if (in.u16(2) != 42) ADD_FAILURE() << "TIFF magic number is not 42";
    std::uint64_t ifd = in.u32(4);
    // Only the first IFD is read; its next-IFD offset is not followed.
    std::uint32_t entries = in.u16(ifd);
    std::map<std::uint32_t, Field> fields;
    for (std::uint32_t k = 0; k < entries; ++k) {
        std::uint64_t entry = ifd + 2 + 12 * std::uint64_t{k};
        Field field{in.u16(entry + 2), in.u32(entry + 4), entry + 8};
        // SHORT counts 2 bytes, LONG 4 and every other type 1, which covers ASCII. Two SHORTs (4
        // bytes) stay inline, while three LONGs (12 bytes) sit at the stored offset.
        std::uint64_t size = field.count * std::uint64_t{field.type == 3 ? 2u : field.type == 4 ? 4u : 1u};
        if (size > 4) field.at = in.u32(entry + 8);
        // A tag that appears twice keeps its last entry.
        fields[in.u16(entry)] = field;
    }
    auto values = [&](std::uint32_t tag) {
        std::vector<std::uint32_t> list;
        auto found = fields.find(tag);
        if (found == fields.end()) return list;
        const Field& field = found->second;
        for (std::uint32_t k = 0; k < field.count; ++k)
            list.push_back(field.type == 3 ? in.u16(field.at + 2 * k) : in.u32(field.at + 4 * k));
        return list;
    };
    auto one = [&](std::uint32_t tag, std::uint32_t absent) {
        std::vector<std::uint32_t> list = values(tag);
        // `absent` is returned both for a missing tag and for a count other than one.
        return list.size() == 1 ? list[0] : absent;
    };
    result.image.width = static_cast<int>(one(256, 0));
    result.image.height = static_cast<int>(one(257, 0));
    result.bits = static_cast<int>(one(258, 1));
    result.photometric = static_cast<int>(one(262, 0xFFFF));
    // Compression, SamplesPerPixel and PlanarConfiguration count as 1 when absent.
    if (one(259, 1) != 1 || one(277, 1) != 1 || one(284, 1) != 1) ADD_FAILURE() << "not an uncompressed grey TIFF";
    if (auto description = fields.find(270); description != fields.end()) {
        std::string text;
        for (std::uint32_t k = 0; k < description->second.count; ++k)
            text.push_back(static_cast<char>(in.byte(description->second.at + k)));
        // The stored count may include a terminating NUL; the text ends at the first one.
        result.description = text.substr(0, text.find('\0'));
    }
    // Without RowsPerStrip the whole image is one strip.
    const std::uint32_t rows_per_strip = one(278, static_cast<std::uint32_t>(result.image.height));
    const std::vector<std::uint32_t> offsets = values(273);
    const std::vector<std::uint32_t> counts = values(279);
    // Rows start on a fresh byte: a width of 3 at 4 bits is 12 bits, rounded up to 2 bytes.
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(result.image.width) * result.bits + 7) / 8;
    for (int y = 0; y < result.image.height && in.ok; ++y) {
        // With 4 rows per strip, row 9 is the second row (9 % 4 = 1) of strip 2.
        std::size_t strip = static_cast<std::size_t>(y) / rows_per_strip;
        if (strip >= offsets.size() || strip >= counts.size()) {
            ADD_FAILURE() << "no strip for row " << y;
            break;
        }
        std::uint64_t row = offsets[strip] + (static_cast<std::uint64_t>(y) % rows_per_strip) * row_bytes;
        for (int x = 0; x < result.image.width; ++x) {
            std::uint64_t bit = static_cast<std::uint64_t>(x) * result.bits;
            std::uint32_t sample = 0;
            if (result.bits == 16) {
                // 16-bit samples follow the file's byte order; every other depth is read bit by
                // bit, most significant first.
                sample = in.u16(row + 2 * static_cast<std::uint64_t>(x));
            } else {
                for (int b = 0; b < result.bits; ++b, ++bit)
                    sample = sample << 1 | ((in.byte(row + bit / 8) >> (7 - bit % 8)) & 1);
            }
            result.image.samples.push_back(static_cast<std::uint16_t>(sample));
        }
    }
    if (!in.ok) ADD_FAILURE() << "TIFF file ends too early (" << bytes.size() << " bytes)";
    return result;
}

}  // namespace testing_support
