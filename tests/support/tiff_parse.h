// Reading back the uncompressed grey TIFF files that the programs write, for
// tests: a plain walk over the header and the first IFD, independent of the
// library's reader and writer. Any fault in the file fails the test.
//
//   ParsedTiff tiff = parse_tiff(read_file(path));
//   EXPECT_EQ(tiff.bits, 8);
#pragma once

#include <optional>
#include <string>

#include "support/files.h"

namespace testing_support {

struct ParsedTiff {
    int bits = 0;                            // BitsPerSample
    int photometric = -1;                    // PhotometricInterpretation
    std::optional<std::string> description;  // ImageDescription up to its NUL
    Image image;                             // samples, row 0 first
};

// Parses one grey, uncompressed, single-IFD TIFF file of 1 to 16 bits per
// sample in either byte order; strip tables SHORT or LONG.
ParsedTiff parse_tiff(const std::string& bytes);

}  // namespace testing_support
