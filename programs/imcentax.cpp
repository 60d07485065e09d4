// imcentax, imcentax-smooth: centre a stack of HiPic images about a rotation
// axis. Both programs are built from this source; main names the rule:
// imcentax takes the nearest sample, imcentax-smooth interpolates bilinearly.
#include <bit>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "centring/axis_window.h"
#include "centring/centring.h"
#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/image_rows.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "imagefile/hipic.h"
#include "programs/arguments.h"
#include "programs/messages.h"
#include "programs/program.h"
#include "programs/stack_list.h"

namespace {

using namespace imagefile;
using centring::SamplingRule;

constexpr const char* usage = "usage : imcentax base step null {org.img {new.img}}";

constexpr programs::ProgramHelp nearest_help = {
    "imcentax",
    "imcentax centres tomography projections stored as HiPic images about a\n"
    "tilted rotation axis, column = base + step * row: in every output image\n"
    "the axis is the centre column. Each output sample is the nearest input\n"
    "sample (imcentax-smooth interpolates); outside the input image it is null.\n" PROGRAMS_STACK_LIST_HELP,
    usage,
};

constexpr programs::ProgramHelp bilinear_help = {
    "imcentax-smooth",
    "imcentax-smooth centres tomography projections stored as HiPic images\n"
    "about a tilted rotation axis, column = base + step * row: in every output\n"
    "image the axis is the centre column. Samples are interpolated bilinearly\n"
    "(imcentax takes the nearest one); outside the input image they are null.\n" PROGRAMS_STACK_LIST_HELP,
    usage,
};

struct Stack {
    std::vector<programs::StackEntry> entries;  // in list order; processed from the back
    HipicSize size;                             // of the first image, shared by all
};

void add_stack_entry(Stack& stack, const std::string& input_path, const std::string& output_path) {
    std::uint64_t first_sample = scan_hipic(input_path.c_str(), stack.size);
    stack.entries.push_back({input_path, output_path, first_sample});
}

std::size_t image_size(const Stack& stack) {
    return static_cast<std::size_t>(stack.size.width) * static_cast<std::size_t>(stack.size.height);
}

// False when the entry's file is known to end before its last sample.
bool holds_whole_image(const programs::StackEntry& entry, std::size_t samples) {
    std::error_code error;
    std::uint64_t size = std::filesystem::file_size(entry.input_path, error);
    return error || size >= entry.first_sample + 2 * std::uint64_t{samples};
}

template <SamplingRule Rule>
void write_output(const programs::StackEntry& entry, const core::ImageView& input, int null,
                  const centring::AxisWindow& window, const centring::ColumnTerms& terms,
                  std::vector<std::uint16_t>& row, core::OutputFile& output) {
    begin_hipic_file(output, entry.output_path, {entry.input_path.c_str()}, static_cast<int>(window.out_width),
                     static_cast<int>(window.out_height), "", core::Replacement::of_inputs,
                     {&programs::message::can_not_create_new_file});
    core::ByteWriter& writer = output.writer;
    // The samples' bytes are the file's on a little-endian host: a row goes
    // straight into the writer's buffer, which holds the longest HiPic row.
    const std::size_t row_bytes = row.size() * sizeof(std::uint16_t);
    static_assert(2 * hipic_max_size <= core::writer_buffer_size);
    const core::VectorLevel level = core::best_vector_level();
    for (std::int64_t i = 0; i <= window.length; ++i) {
        if constexpr (std::endian::native == std::endian::little) {
            auto* out = reinterpret_cast<std::uint16_t*>(core::reserve_bytes(writer, row_bytes));
            centring::resample_row<Rule>(input, null, window, terms, i, out, level);
            core::commit_bytes(writer, row_bytes);
        } else {
            centring::resample_row<Rule>(input, null, window, terms, i, row.data(), level);
            write_hipic_samples(writer, row.data(), row.size());
        }
    }
    core::complete_output(output);
}

template <SamplingRule Rule>
int run(int argc, char** argv) {
    if (argc < 4 || argc > 6) programs::usage_error(usage);
    double base = programs::parse_real(argv[1]);
    double step = programs::parse_real(argv[2]);
    long null = programs::parse_long(argv[3]);
    centring::check_null(null, 16);

    Stack stack;
    programs::read_stack(argc, argv, [&stack](const std::string& input, const std::string& output) {
        add_stack_entry(stack, input, output);
    });
    programs::check_stack_outputs(stack.entries);
    std::printf("%d\t%d\n", stack.size.width, stack.size.height);
    programs::flush_standard_output();

    // The image buffer serves the whole run. When the first image to be
    // processed cannot fill it, the run ends at that image's first missing
    // sample anyway, so the memory a small file claims is never taken.
    core::ImageRows input;
    if (holds_whole_image(stack.entries.back(), image_size(stack)))
        core::allocate_image(input, stack.size.width, stack.size.height);
    centring::AxisWindow window = centring::plan_axis_window(base, step, stack.size.width, stack.size.height);
    // The HiPic header holds each size in 16 bits.
    if (window.out_width > hipic_max_size || window.out_height > hipic_max_size)
        core::fatal(programs::message::too_large_output_image);
    std::printf("%d\t%d\n", static_cast<int>(window.out_width), static_cast<int>(window.out_height));
    programs::flush_standard_output();

    centring::ColumnTerms terms = centring::column_terms(window);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(window.out_width));
    core::ByteReader reader;  // one buffer each for the whole stack
    core::OutputFile output;
    while (!stack.entries.empty()) {
        const programs::StackEntry& entry = stack.entries.back();
        read_hipic_image(entry.input_path.c_str(), entry.first_sample, input.samples.get(), image_size(stack),
                         reader);
        // The next image is fetched from disk while this one is centred.
        if (stack.entries.size() > 1)
            core::announce_reading(stack.entries[stack.entries.size() - 2].input_path.c_str());
        write_output<Rule>(entry, input, static_cast<int>(null), window, terms, row, output);
        stack.entries.pop_back();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // imcentax takes the nearest sample, imcentax-smooth interpolates bilinearly.
    // The build states which (RULE in programs/CMakeLists.txt).
    constexpr SamplingRule rule = SamplingRule::TOMOPREP_RULE;
    if constexpr (rule == SamplingRule::bilinear)
        return programs::run_main(run<rule>, argc, argv, bilinear_help, core::message::memory_allocation_error);
    else
        return programs::run_main(run<rule>, argc, argv, nearest_help, core::message::memory_allocation_error);
}
