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
#include "centring/sampling.h"
#include "programs/stack_list.h"
#include "programs/arguments.h"
#include "imagefile/byte_stream.h"
#include "imagefile/failure.h"
#include "imagefile/image_rows.h"
#include "imagefile/messages.h"
#include "programs/program.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"

namespace {

using namespace imagefile;
using centring::SamplingRule;
using centring::StackEntry;

constexpr const char* usage = "usage : centax base step null {org.tif {new.tif}}";

constexpr ProgramHelp nearest_help = {
    "centax",
    "centax centres tomography projections stored as grey TIFF images about a\n"
    "tilted rotation axis, column = base + step * row: in every output image\n"
    "the axis is the centre column. Each output sample is the nearest input\n"
    "sample (centax-smooth interpolates); outside the input image it is null.\n" CENTRING_STACK_LIST_HELP,
    usage,
};

constexpr ProgramHelp bilinear_help = {
    "centax-smooth",
    "centax-smooth centres tomography projections stored as grey TIFF images\n"
    "about a tilted rotation axis, column = base + step * row: in every output\n"
    "image the axis is the centre column. Samples are interpolated bilinearly\n"
    "(centax takes the nearest one); outside the input image they are null.\n" CENTRING_STACK_LIST_HELP,
    usage,
};

struct Stack {
    std::vector<StackEntry> entries;  // in list order; processed from the back
    int width = 0;                    // size of the first image, shared by all
    int height = 0;
    int smallest_bits = 16;  // shallowest image: the null value must fit it
};

void add_stack_entry(Stack& stack, const std::string& input_path, const std::string& output_path) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 0;
    read_tiff(input_path.c_str(), &width, &height, &bits, nullptr, nullptr, standard_error_warnings());
    if (stack.entries.empty()) {
        stack.width = static_cast<int>(width);
        stack.height = static_cast<int>(height);
        stack.smallest_bits = bits;
    } else {
        if (width != static_cast<std::uint32_t>(stack.width) || height != static_cast<std::uint32_t>(stack.height))
            file_error(input_path, message::image_size_not_match);
        if (bits < stack.smallest_bits) stack.smallest_bits = bits;
    }
    stack.entries.push_back({input_path, output_path, 0});
}

// `input` serves every image of the stack (they all have one size).
template <SamplingRule Rule>
void centre_image(const StackEntry& entry, const StackEntry* next, int null, const centring::AxisWindow& window,
                  centring::ColumnTerms& terms, ImageRows& input, ImageRows& output) {
    int bits = 0;
    read_tiff(entry.input_path.c_str(), nullptr, nullptr, &bits, &input, nullptr, standard_error_warnings());
    if (!allocate_image(output, static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        fatal(message::memory_allocation_error);
    if (next != nullptr)
        announce_reading(next->input_path.c_str());  // fetched from disk while this one is centred
    if (terms.x.empty()) terms = centring::column_terms(window);
    const VectorPath path = best_vector_path();
    for (std::int64_t i = 0; i <= window.length; ++i)
        centring::resample_row<Rule>(input, null, window, terms, i, output.row(static_cast<int>(i)), path);

    write_tiff(entry.output_path.c_str(), {entry.input_path.c_str()}, output.width, output.height, bits, output,
               nullptr);
}

template <SamplingRule Rule>
int run(int argc, char** argv) {
    if (argc < 4 || argc > 6) fatal(usage);
    double base = parse_real(argv[1]);
    double step = parse_real(argv[2]);

    Stack stack;
    centring::read_stack(argc, argv, [&stack](const std::string& input, const std::string& output) {
        add_stack_entry(stack, input, output);
    });
    centring::check_stack_outputs(stack.entries);
    // Only now: the null value must fit every image of the stack.
    long null = parse_long(argv[3]);
    if (null < 0 || null >= (1L << stack.smallest_bits)) fatal(message::bad_null_value);
    std::printf("%d\t%d\n", stack.width, stack.height);
    flush_standard_output();

    // A TIFF stores its sizes in 32 bits: the window is not limited beyond
    // what the output image in memory can hold.
    centring::AxisWindow window = centring::plan_axis_window(base, step, stack.width, stack.height);
    std::printf("%" PRId64 "\t%" PRId64 "\n", window.out_width, window.out_height);
    flush_standard_output();

    // An output image that could never be had fails here; its memory is
    // taken once the first input has been decoded, so that a small file
    // claiming a huge image fails on its own data without it.
    if (window.out_width > INT_MAX || window.out_height > INT_MAX ||
        !image_size_allowed(static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        fatal(message::memory_allocation_error);
    ImageRows input;
    ImageRows output;
    // The column terms (16 bytes per output column) are made once the first
    // image has been decoded, so that a file that claims a huge width fails
    // on its missing data before they are.
    centring::ColumnTerms terms;
    while (!stack.entries.empty()) {
        const StackEntry* next = stack.entries.size() > 1 ? &stack.entries[stack.entries.size() - 2] : nullptr;
        centre_image<Rule>(stack.entries.back(), next, static_cast<int>(null), window, terms, input, output);
        stack.entries.pop_back();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // centax takes the nearest sample, centax-smooth interpolates bilinearly.
    if (std::string_view(TOMOPREP_PROGRAM) == "centax-smooth")
        return run_main(run<SamplingRule::bilinear>, argc, argv, bilinear_help, message::memory_allocation_error);
    return run_main(run<SamplingRule::nearest>, argc, argv, nearest_help, message::memory_allocation_error);
}
