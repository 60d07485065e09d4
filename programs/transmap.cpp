// transmap, projmap: normalise a sample image by a dark and an incident-beam
// image and store the result, quantised to 1 to 16 bits, as a grey TIFF.
// Both programs are built from this source; each states the value of a pixel
// (RULE): the transmittance (t - d) / (i - d) in transmap, the projection value
// ln((i - d) / (t - d)) in projmap.
//
// The map is the library's streamed map (normalise/streamed_map.h): one
// value image, a slot per pixel, 8 bytes for projmap, 4 for transmap.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/image_rows.h"
#include "core/messages.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_write.h"
#include "normalise/maps.h"
#include "normalise/pixel_values.h"
#include "normalise/streamed_map.h"
#include "programs/arguments.h"
#include "programs/program.h"

namespace {

using namespace imagefile;

using namespace normalise;

constexpr programs::ProgramHelp transmittance_help = {
    "transmap",
    "transmap normalises a tomography projection t.img by its dark image d.img\n"
    "and incident-beam image i.img (HiPic files) and writes the transmittance\n"
    "(t - d) / (i - d) of every pixel as a grey TIFF of BPS bits (1 to 16).\n"
    "Sample s stands for t0 + s * dt; without t0 and dt the image's own range\n"
    "fills the samples. Prints the smallest and largest value.",
    "usage : transmap d.img i.img t.img {t0 dt} BPS t.tif",
};

constexpr programs::ProgramHelp projection_help = {
    "projmap",
    "projmap normalises a tomography projection t.img by its dark image d.img\n"
    "and incident-beam image i.img (HiPic files) and writes the projection\n"
    "value ln((i - d) / (t - d)) of every pixel as a grey TIFF of BPS bits\n"
    "(1 to 16). Sample s stands for p0 + s * dp; without p0 and dp the image's\n"
    "own range fills the samples. Prints the smallest and largest value.",
    "usage : projmap d.img i.img t.img {p0 dp} BPS p.tif",
};

template <MapValue Value>
int run(int argc, char** argv) {
    const programs::ProgramHelp& help = Value == MapValue::projection ? projection_help : transmittance_help;
    if (argc != 6 && argc != 8) programs::usage_error(help.usage.data());
    const bool given_scale = argc == 8;
    const char* bits_text = argv[argc - 2];
    const char* tiff_path = argv[argc - 1];

    SampleStream dark{argv[1], {}};
    SampleStream incident{argv[2], {}};
    SampleStream sample{argv[3], {}};
    HipicSize size;  // the dark image's; the other two must match it
    open_hipic(dark.reader, dark.path, size);
    open_hipic(incident.reader, incident.path, size);
    open_hipic(sample.reader, sample.path, size);
    ValueImage image = value_image<Value>(size.width, size.height);

    Range range;
    read_values<Value>(dark, incident, sample, read_hipic_sample, image, range);
    check_range(range);
    std::printf("%s\n", range_text(range).c_str());
    programs::flush_standard_output();

    std::optional<Scale> scale;
    std::string description = range_text(range);
    if (given_scale) {
        scale = Scale{programs::parse_real(argv[4]), programs::parse_real(argv[5])};
        description.append("\n").append(argv[4]).append("\t").append(argv[5]);
    }
    const long bits = programs::parse_long(bits_text);
    const Quantisation q = plan_quantisation(range, bits, scale);

    quantise_rows<Value>(image, q);
    const core::ImageView samples = quantised_samples(image);
    write_tiff(tiff_path, {dark.path, incident.path, sample.path}, samples, static_cast<int>(bits),
               description.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // transmap writes the transmittance, projmap the projection value.
    // The build states which (RULE in programs/CMakeLists.txt).
    constexpr MapValue rule = MapValue::TOMOPREP_RULE;
    if constexpr (rule == MapValue::projection)
        return programs::run_main(run<rule>, argc, argv, projection_help, core::message::memory_allocation_error);
    else
        return programs::run_main(run<rule>, argc, argv, transmittance_help,
                                  core::message::memory_allocation_error);
}
