// centax, centax-smooth: centre a stack of TIFF images about a rotation axis.
// Both programs are built from this source; main names the rule: centax
// takes the nearest sample, centax-smooth interpolates bilinearly. Every
// output keeps the bits per sample of its own input; the null value must fit
// the shallowest image of the stack.
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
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
#include "imagefile/stack.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"
#include "programs/arguments.h"
#include "programs/program.h"
#include "programs/stack_list.h"

namespace {

using namespace imagefile;
using centring::SamplingRule;

constexpr const char* usage = "usage : centax base step null {org.tif {new.tif}}";

constexpr programs::ProgramHelp nearest_help = {
    "centax",
    "centax centres tomography projections stored as grey TIFF images about a\n"
    "tilted rotation axis, column = base + step * row: in every output image\n"
    "the axis is the centre column. Each output sample is the nearest input\n"
    "sample (centax-smooth interpolates); outside the input image it is null.\n" PROGRAMS_STACK_LIST_HELP,
    usage,
};

constexpr programs::ProgramHelp bilinear_help = {
    "centax-smooth",
    "centax-smooth centres tomography projections stored as grey TIFF images\n"
    "about a tilted rotation axis, column = base + step * row: in every output\n"
    "image the axis is the centre column. Samples are interpolated bilinearly\n"
    "(centax takes the nearest one); outside the input image they are null.\n" PROGRAMS_STACK_LIST_HELP,
    usage,
};

struct Stack {
    std::vector<programs::StackEntry> entries;  // in list order; processed from the back
    StackPlan plan;                             // their inputs, in the same order
};

void add_stack_entry(Stack& stack, const std::string& input_path, const std::string& output_path) {
    add_stack_file(stack.plan, input_path, StackFormats::tiff);
    stack.entries.push_back({input_path, output_path, 0});
}

// Image k of the stack, decoded into `scratch`; `output` serves every image
// (they all have one size).
template <SamplingRule Rule>
void centre_image(const Stack& stack, std::size_t k, int null, const centring::AxisWindow& window,
                  centring::ColumnTerms& terms, StackReader& scratch, core::ImageRows& output) {
    const programs::StackEntry& entry = stack.entries[k];
    const TiffImage& input = decode_stack_tiff(stack.plan, k, scratch, programs::standard_error_warnings());
    core::allocate_image(output, static_cast<int>(window.out_width), static_cast<int>(window.out_height));
    if (k > 0)
        core::announce_reading(stack.entries[k - 1].input_path.c_str());  // fetched while this one is centred
    if (terms.x.empty()) terms = centring::column_terms(window);
    centring::centre_rows(Rule, input.rows, null, window, terms, 0, window.out_height, output.samples.get(),
                          output.width);
    write_tiff(entry.output_path.c_str(), {entry.input_path.c_str()}, output, input.bits, nullptr);
}

template <SamplingRule Rule>
int run(int argc, char** argv) {
    if (argc < 4 || argc > 6) programs::usage_error(usage);
    double base = programs::parse_real(argv[1]);
    double step = programs::parse_real(argv[2]);

    Stack stack;
    programs::read_stack(argc, argv, [&stack](const std::string& input, const std::string& output) {
        add_stack_entry(stack, input, output);
    });
    programs::check_stack_outputs(stack.entries);
    // Only now: the null value must fit every image of the stack.
    long null = programs::parse_long(argv[3]);
    centring::check_null(null, stack.plan.smallest_bits);
    std::printf("%d\t%d\n", stack.plan.width(), stack.plan.height());
    programs::flush_standard_output();

    // A TIFF stores its sizes in 32 bits: the window is not limited beyond
    // what the output image in memory can hold.
    centring::AxisWindow window = centring::plan_axis_window(base, step, stack.plan.width(), stack.plan.height());
    std::printf("%" PRId64 "\t%" PRId64 "\n", window.out_width, window.out_height);
    programs::flush_standard_output();

    // An output image that could never be had fails here; its memory is
    // taken once the first input has been decoded, so that a small file
    // claiming a huge image fails on its own data without it.
    centring::check_centred_size(window);
    StackReader scratch;
    core::ImageRows output;
    // The column terms (16 bytes per output column) are made once the first
    // image has been decoded, so that a file that claims a huge width fails
    // on its missing data before they are.
    centring::ColumnTerms terms;
    for (std::size_t k = stack.entries.size(); k-- > 0;)
        centre_image<Rule>(stack, k, static_cast<int>(null), window, terms, scratch, output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // centax takes the nearest sample, centax-smooth interpolates bilinearly.
    // The build states which (RULE in programs/CMakeLists.txt).
    constexpr SamplingRule rule = SamplingRule::TOMOPREP_RULE;
    if constexpr (rule == SamplingRule::bilinear)
        return programs::run_main(run<rule>, argc, argv, bilinear_help, core::message::memory_allocation_error);
    else
        return programs::run_main(run<rule>, argc, argv, nearest_help, core::message::memory_allocation_error);
}
