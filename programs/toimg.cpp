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

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/image_rows.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_read.h"
#include "programs/program.h"

namespace {

using namespace imagefile;

constexpr const char* usage = "usage : toimg TIFF HiPic";

constexpr programs::ProgramHelp help = {
    TOMOPREP_PROGRAM,
    "toimg converts a grey TIFF image (1 to 16 bits per sample; uncompressed,\n"
    "LZW or PackBits) of a tomography scan into a HiPic image file. The samples\n"
    "are copied unchanged and the image description becomes the comment. A\n"
    "HiPic name beginning with \"-\" means standard output.",
    usage,
};

int run(int argc, char** argv) {
    if (argc != 3) programs::usage_error(usage);
    const char* input = argv[1];
    const char* output = argv[2];

    TiffInfo info = read_tiff_info(input, true);
    // The HiPic header has 16 bits for each of these: a larger image cannot
    // be described, a longer comment is cut to what fits.
    check_hipic_size(info.width, info.height);
    const std::string description = std::move(info.description).value_or("");
    const std::string_view comment = hipic_comment(description);
    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);

    // An output that names the input goes through a temporary file: the
    // input is read again below, after the header has been written.
    core::OutputFile out;
    if (output[0] == '-') {
        core::attach_writer(out.writer, stdout);
        write_hipic_header(out.writer, width, height, comment);
    } else {
        // This program's text names no path.
        begin_hipic_file(out, output, {input}, width, height, comment, core::Replacement::of_inputs,
                         {&core::message::file_not_stored, false});
    }
    // Decoding faults are found only now; the header written so far stays,
    // unless it could not be written at all.
    core::flush_writer(out.writer);
    if (out.writer.failed) core::fatal(core::message::file_not_stored);

    TiffImage image = read_tiff(input, programs::standard_error_warnings());
    // A file changed since its header was read would not fit the header written.
    if (image.rows.width != width || image.rows.height != height)
        core::file_error(input, core::message::image_size_not_match);
    write_hipic_samples(out.writer, image.rows.samples.get(),
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!core::close_output(out)) core::fatal(core::message::file_not_stored);
    core::finish_output(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return programs::run_main(run, argc, argv, help, core::message::memory_allocation_error);
}
