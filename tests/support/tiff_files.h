// TIFF files for tests, built byte by byte so that every field, its type,
// count and placement can be chosen (malformed files included), and an LZW
// code packer for hand-made compressed strips. Independent of the library.
//
//   TiffBuilder tiff;                       // little-endian unless big = true
//   tiff.grey(2, 1, 8);                     // width, height, bits, photometric 1
//   tiff.strips({"\x01\xFF"});              // one strip, offsets and counts as LONG
//   write_file(path, tiff.bytes());
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace testing_support {

constexpr std::uint16_t tiff_ascii = 2;
constexpr std::uint16_t tiff_short = 3;
constexpr std::uint16_t tiff_long = 4;

struct TiffBuilder {
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::string field;  // the 4-byte value field, in file order
    };

    bool big = false;            // "MM" instead of "II"
    std::string data;            // bytes after the 8-byte header: strips and out-of-line values
    std::vector<Entry> entries;  // in file order, as added

    std::string u16(std::uint32_t value) const {
        std::string out(2, '\0');
        out[big ? 1 : 0] = static_cast<char>(value & 0xFF);
        out[big ? 0 : 1] = static_cast<char>((value >> 8) & 0xFF);
        return out;
    }
    std::string u32(std::uint32_t value) const {
        return big ? u16(value >> 16) + u16(value & 0xFFFF) : u16(value & 0xFFFF) + u16(value >> 16);
    }

    // Appends bytes to the data area (at an even offset); returns their offset.
    std::uint32_t blob(const std::string& bytes) {
        if (data.size() % 2) data.push_back('\0');
        std::uint32_t offset = static_cast<std::uint32_t>(8 + data.size());
        data += bytes;
        return offset;
    }

    // An entry whose values are stored in the field when they fit, else in the data area.
    void values(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint32_t>& list) {
        std::string bytes;
        for (std::uint32_t value : list) bytes += type == tiff_short ? u16(value) : u32(value);
        place(tag, type, static_cast<std::uint32_t>(list.size()), bytes);
    }
    void value(std::uint16_t tag, std::uint16_t type, std::uint32_t v) { values(tag, type, {v}); }
    void place(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& bytes) {
        if (bytes.size() <= 4)
            entries.push_back({tag, type, count, bytes + std::string(4 - bytes.size(), '\0')});
        else
            entries.push_back({tag, type, count, u32(blob(bytes))});
    }
    // An entry with a raw value field (a count that does not match its values, say).
    void raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
        entries.push_back({tag, type, count, u32(field)});
    }
    // ImageDescription: `text` as stored, NUL included when wanted.
    void description(const std::string& text) {
        place(270, tiff_ascii, static_cast<std::uint32_t>(text.size()), text);
    }
    void remove(std::uint16_t tag) {
        std::erase_if(entries, [tag](const Entry& entry) { return entry.tag == tag; });
    }

    // The usual tags of a grey image, except the strip tables.
    void grey(std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint32_t photometric = 1) {
        value(256, width > 65535 ? tiff_long : tiff_short, width);
        value(257, height > 65535 ? tiff_long : tiff_short, height);
        value(258, tiff_short, bits);
        value(262, tiff_short, photometric);
    }
    // Strip data and LONG strip tables; `rows_per_strip` 0 leaves the tag out.
    void strips(const std::vector<std::string>& list, std::uint32_t rows_per_strip = 0) {
        std::vector<std::uint32_t> offsets;
        std::vector<std::uint32_t> counts;
        for (const std::string& strip : list) {
            offsets.push_back(blob(strip));
            counts.push_back(static_cast<std::uint32_t>(strip.size()));
        }
        if (rows_per_strip != 0) value(278, tiff_long, rows_per_strip);
        values(273, tiff_long, offsets);
        values(279, tiff_long, counts);
    }

    std::string bytes() const {
        std::string out = big ? "MM" : "II";
        out += u16(42);
        std::uint32_t ifd = static_cast<std::uint32_t>(8 + data.size() + data.size() % 2);
        out += u32(ifd);
        out += data;
        if (data.size() % 2) out.push_back('\0');
        out += u16(static_cast<std::uint32_t>(entries.size()));
        for (const Entry& entry : entries)
            out += u16(entry.tag) + u16(entry.type) + u32(entry.count) + entry.field;
        out += u32(0);
        return out;
    }
};

// Rows of samples packed as an uncompressed strip holds them: 8 bits one
// byte, 16 bits two bytes in the given order, other depths most significant
// bit first with every row starting on a fresh byte.
inline std::string pack_samples(const Image& image, int bits, bool big = false) {
    std::string out;
    for (int y = 0; y < image.height; ++y) {
        std::uint32_t accumulator = 0;
        int pending = 0;
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t sample = image.at(x, y);
            if (bits == 8) {
                out.push_back(static_cast<char>(sample));
            } else if (bits == 16) {
                out.push_back(static_cast<char>(big ? sample >> 8 : sample & 0xFF));
                out.push_back(static_cast<char>(big ? sample & 0xFF : sample >> 8));
            } else {
                accumulator = accumulator << bits | sample;
                pending += bits;
                while (pending >= 8) {
                    pending -= 8;
                    out.push_back(static_cast<char>((accumulator >> pending) & 0xFF));
                }
            }
        }
        if (pending > 0) out.push_back(static_cast<char>((accumulator << (8 - pending)) & 0xFF));
    }
    return out;
}

// LZW codes, each of its own width, packed most significant bit first.
inline std::string pack_codes(const std::vector<std::pair<unsigned, int>>& codes) {
    std::string out;
    std::uint64_t accumulator = 0;
    int pending = 0;
    for (auto [code, width] : codes) {
        accumulator = accumulator << width | code;
        pending += width;
        while (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((accumulator >> pending) & 0xFF));
        }
    }
    if (pending > 0) out.push_back(static_cast<char>((accumulator << (8 - pending)) & 0xFF));
    return out;
}

// An LZW code stream as a TIFF encoder writes it: each code at the width in
// force when it is written, the width growing one code early (when the next
// free code reaches 2^width - 1) and falling back to 9 bits after a clear.
inline std::string lzw_stream(const std::vector<unsigned>& codes) {
    std::vector<std::pair<unsigned, int>> sized;
    int width = 9;
    unsigned next = 258;
    bool after_clear = true;
    for (unsigned code : codes) {
        sized.push_back({code, width});
        if (code == 256) {
            width = 9;
            after_clear = true;
        } else if (code == 257) {
        } else if (after_clear) {
            next = 258;
            after_clear = false;
        } else if (++next == (1u << width) - 1 && width < 12) {
            ++width;
        }
    }
    return pack_codes(sized);
}

}  // namespace testing_support
