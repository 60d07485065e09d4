// HiPic image files (".img"): reading and writing.
//
// Layout: a 64-byte header ("IM", comment length, width, height, 4 unused
// bytes, image type, 50 reserved bytes; every field little-endian), then
// `comment_length` bytes of comment text, then width x height unsigned 16-bit
// samples, row 0 first, each low byte first. Only image type 2 (unsigned
// 16-bit samples) is read or written; width and height are 1 to 65535.
//
// Every reader runs the same header check, and every image of a run must have
// the size of the run's first (HipicSize). The three entry points differ in
// what they leave behind: an open stream at the first sample (open_hipic),
// the offset of the first sample (scan_hipic), or the whole image
// (read_hipic). A fault throws a Failure (failure.h) naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/byte_stream.h"
#include "core/image_rows.h"
#include "core/output_file.h"

namespace imagefile {

constexpr unsigned char hipic_magic[2] = {0x49, 0x4D};  // "IM"
constexpr int hipic_header_size = 64;
constexpr int hipic_image_type = 2;
constexpr int hipic_max_size = 65535;  // largest width, height or comment length

// The size every image of a run must have: no image checked yet while it is
// 0 x 0. The first header check of a run stores the file's size here; every
// later one compares the file's size with it.
struct HipicSize {
    int width = 0;
    int height = 0;
};

// One 16-bit little-endian field, 0 to 65535, or -1 when the file ends inside
// it (a lone first byte stays consumed).
int read_hipic_word(core::ByteReader& reader);

// Header check for the programs that keep their files open (the normalisation
// maps and the axis search). On return `reader` stands at the first sample.
// A later image whose width or height differs (0 and a missing field
// included) fails "image size not match.".
void open_hipic(core::ByteReader& reader, const char* path, HipicSize& size);

// Header check of the axis-centring programs: a later image must itself have a
// valid size ("bad image size.") before it is compared. Closes the file and
// returns the offset of the first sample (64 + comment_length).
std::uint64_t scan_hipic(const char* path, HipicSize& size);

// The next sample of `path`, or "unexpected end of file." when it is missing.
int read_hipic_sample(const char* path, core::ByteReader& reader);

// `count` consecutive samples into `out`, with the message of
// read_hipic_sample.
void read_hipic_samples(const char* path, core::ByteReader& reader, std::uint16_t* out, std::size_t count);

// The samples of a file whose header scan_hipic has checked: reopens it,
// moves to its first sample ("file not open." when either fails) and reads
// `count` samples into `out`, or, with a null `out`, reads through them
// only, for the message at the first missing one. `reader` serves every
// file of a stack.
void read_hipic_image(const char* path, std::uint64_t first_sample, std::uint16_t* out, std::size_t count,
                      core::ByteReader& reader);

struct HipicImage {
    bool has_comment = false;  // comment_length was not 0
    std::string comment;       // up to its first NUL byte
    core::ImageRows rows;
};

// Whole-file reader: header check on an open stream (a file or standard
// input) as the first image of its run, comment kept, every sample read.
// Its messages name `path`; the HiPic-to-TIFF converter gives none (it may
// read standard input), and its messages then carry no path.
void read_hipic(core::ByteReader& reader, HipicImage& image, const char* path = nullptr);

// The file `path` with read_hipic, its messages naming it ("file not found."
// when it cannot be opened).
HipicImage read_hipic_file(const char* path);

// The 64-byte header and the comment bytes. The caller has made sure that
// width, height and comment length fit their 16-bit fields.
void write_hipic_header(core::ByteWriter& writer, int width, int height, std::string_view comment);

// `count` samples, each low byte then high byte.
void write_hipic_samples(core::ByteWriter& writer, const std::uint16_t* samples, std::size_t count);

// Fails "too large image size." unless width and height fit the header.
void check_hipic_size(std::int64_t width, std::int64_t height);

// The comment a HiPic file holds for `text`: its first 65535 bytes.
std::string_view hipic_comment(std::string_view text);

// Opens `output` (output_file.h) for a width x height image with `comment`
// and writes the header and the comment; a file that cannot be created
// fails as open_output with `failure`. The samples follow with
// write_hipic_samples, then complete_output.
void begin_hipic_file(core::OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                      int width, int height, std::string_view comment, core::Replacement replacement,
                      const core::OpenFailure& failure = {});

// A whole HiPic file: the header, `comment` (cut by hipic_comment) and the
// samples of `image`, the bytes that toimg writes for them. Fails with
// "too large image size." or path, " : file not stored.".
void write_hipic(const char* path, std::initializer_list<const char*> inputs, const core::ImageView& image,
                 std::string_view comment, core::Replacement replacement);

}  // namespace imagefile
