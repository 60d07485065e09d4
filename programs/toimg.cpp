// toimg: converts a grey TIFF image (1 to 16 bits per sample) into a HiPic
// image file. The samples are copied unchanged, so a shallow TIFF gives a
// HiPic image whose values stay below 2^bits; the ImageDescription becomes
// the comment.
//
//   toimg TIFF HiPic        a HiPic name beginning with "-" means standard output
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "imagefile/byte_stream.h"
#include "imagefile/failure.h"
#include "imagefile/hipic.h"
#include "imagefile/image_rows.h"
#include "imagefile/messages.h"
#include "imagefile/output_file.h"
#include "programs/program.h"
#include "imagefile/tiff_read.h"

namespace {

using namespace imagefile;

constexpr const char* usage = "usage : toimg TIFF HiPic";

constexpr ProgramHelp help = {
    TOMOPREP_PROGRAM,
    "toimg converts a grey TIFF image (1 to 16 bits per sample; uncompressed,\n"
    "LZW or PackBits) of a tomography scan into a HiPic image file. The samples\n"
    "are copied unchanged and the image description becomes the comment. A\n"
    "HiPic name beginning with \"-\" means standard output.",
    usage,
};

int run(int argc, char** argv) {
    if (argc != 3) fatal(usage);
    const char* input = argv[1];
    const char* output = argv[2];

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> description;
    read_tiff(input, &width, &height, nullptr, nullptr, &description, standard_error_warnings());
    // The HiPic header has 16 bits for each of these: a larger image cannot
    // be described, a longer comment is cut to what fits.
    if (width > hipic_max_size || height > hipic_max_size) fatal(message::too_large_image_size);
    std::string comment = std::move(description).value_or("");
    if (comment.size() > hipic_max_size) comment.resize(hipic_max_size);

    // An output that names the input goes through a temporary file: the
    // input is read again below, after the header has been written.
    OutputFile out;
    ByteWriter& writer = out.writer;
    if (output[0] == '-')
        attach_writer(writer, stdout);
    else if (!open_output(out, output, {input},
                          hipic_header_size + comment.size() + 2 * std::uint64_t{width} * height))
        fatal(message::file_not_stored);
    write_hipic_header(writer, static_cast<int>(width), static_cast<int>(height), comment);
    // Decoding faults are found only now; the header written so far stays,
    // unless it could not be written at all.
    flush_writer(writer);
    if (writer.failed) fatal(message::file_not_stored);

    ImageRows rows;
    read_tiff(input, nullptr, nullptr, nullptr, &rows, nullptr, standard_error_warnings());
    write_hipic_samples(writer, rows.samples.get(),
                        static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height));
    if (!close_output(out)) fatal(message::file_not_stored);
    finish_output(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return imagefile::run_main(run, argc, argv, help, message::memory_allocation_error);
}
