// fromimg: convert a HiPic image file into a 16-bit grey TIFF file, the
// comment becoming the image description. The whole image is read before the
// output is opened, so a bad input leaves no TIFF file behind.
#include <cstdio>
#include <new>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_write.h"
#include "programs/messages.h"
#include "programs/program.h"

namespace {

using namespace imagefile;

constexpr int tiff_bits_per_sample = 16;

constexpr const char* usage = "usage : fromimg HiPic TIFF";

constexpr programs::ProgramHelp help = {
    TOMOPREP_PROGRAM,
    "fromimg converts a HiPic image file of a tomography scan into an\n"
    "uncompressed 16-bit grey TIFF image; the comment becomes the image\n"
    "description. A HiPic name beginning with \"-\" means standard input.",
    usage,
};

int run(int argc, char** argv) {
    if (argc != 3) programs::usage_error(usage);
    const char* input_path = argv[1];
    const char* tiff_path = argv[2];

    // Any argument beginning with a hyphen stands for standard input.
    const bool from_standard_input = input_path[0] == '-';
    core::ByteReader reader;
    if (from_standard_input)
        core::attach_reader(reader, stdin);
    else if (!core::open_reader(reader, input_path))
        core::fatal(core::message::file_not_found);  // no path: the converter names no file

    HipicImage image;
    read_hipic(reader, image);
    core::close_reader(reader);
    write_tiff(tiff_path, {from_standard_input ? nullptr : input_path}, image.rows, tiff_bits_per_sample,
               image.has_comment ? image.comment.c_str() : nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {  // the comment is the one growing buffer
    return programs::run_main(run, argc, argv, help, programs::message::comment_memory_allocation_error);
}
