// Stacks: many image files of one size, read as one.
//
// A stack is planned from its files' headers alone, in list order, so that
// the first file that does not fit fails before any image is read or any
// memory taken; then each image is read into its place, in any order and on
// any thread (each with its own StackReader). A file is told by its first
// bytes: "IM" is a HiPic file, anything else goes to the TIFF reader.
//
// The checks are the programs': a HiPic file as the HiPic centring programs
// check it (a later image's 0 or missing size is "bad image size.", another
// size "image size not match."), a TIFF file as the TIFF centring programs
// do (another size is "image size not match."). A file that has changed
// since its header was read fails "image size not match." when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_read.h"

namespace imagefile {

enum class ImageFormat { hipic, tiff };

// The formats a stack may hold.
enum class StackFormats {
    hipic,   // HiPic files only: anything else fails as a HiPic file
    tiff,    // TIFF files only: anything else fails as a TIFF file
    either,  // each file as its first bytes tell
};

struct StackFile {
    std::string path;
    ImageFormat format = ImageFormat::hipic;
    std::uint64_t first_sample = 0;  // HiPic: offset of the first sample
    int bits = 16;                   // bits per sample (16 for HiPic)
};

struct StackPlan {
    std::vector<StackFile> files;  // in list order
    HipicSize size;                // of the first file; every other has it
    int smallest_bits = 16;        // of the shallowest image
    int largest_bits = 0;          // of the deepest image

    int width() const { return size.width; }
    int height() const { return size.height; }
    std::size_t image_size() const {
        return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    }
    // Every image fits 8 bits: all TIFF files of at most 8 bits per sample.
    bool narrow() const { return largest_bits <= 8; }
};

// Checks the header of `path` against the stack and adds the file. A TIFF
// file's warnings cannot arise here (no strip is read).
void add_stack_file(StackPlan& plan, const std::string& path, StackFormats formats = StackFormats::either);

// What one reading thread keeps from image to image.
struct StackReader {
    core::ByteReader reader;  // a HiPic file
    TiffImage tiff;           // a decoded TIFF image, its block kept
};

// Decodes TIFF file k into `scratch.tiff` and returns it.
const TiffImage& decode_stack_tiff(const StackPlan& plan, std::size_t k, StackReader& scratch,
                                   const core::Warnings& warnings);

// Reads image k into `out` (image_size() samples, row 0 first): a HiPic
// file's samples straight from the file, a TIFF image through
// `scratch.tiff`. uint8_t takes an image of at most 8 bits.
template <class Sample>
void read_stack_image(const StackPlan& plan, std::size_t k, Sample* out, StackReader& scratch,
                      const core::Warnings& warnings);

}  // namespace imagefile
