// centax, centax-smooth: centre a stack of TIFF images about a rotation axis.
// Built twice from this source: with CENTRING_BILINEAR the samples are
// interpolated bilinearly, without it the nearest sample is taken. Every
// output keeps the bits per sample of its own input; the null value must fit
// the shallowest image of the stack.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "centring/axis_window.h"
#include "centring/output_file.h"
#include "centring/sampling.h"
#include "centring/stack_list.h"
#include "imagefile/arguments.h"
#include "imagefile/fatal.h"
#include "imagefile/image_rows.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"

namespace {

using namespace imagefile;
using centring::StackEntry;

constexpr const char* usage = "usage : centax base step null {org.tif {new.tif}}";
constexpr int max_output_size = 65535;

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
    read_tiff(input_path.c_str(), &width, &height, &bits, nullptr, nullptr);
    if (stack.entries.empty()) {
        stack.width = static_cast<int>(width);
        stack.height = static_cast<int>(height);
        stack.smallest_bits = bits;
    } else {
        if (width != static_cast<std::uint32_t>(stack.width) || height != static_cast<std::uint32_t>(stack.height))
            file_error(input_path, "image size not match.");
        if (bits < stack.smallest_bits) stack.smallest_bits = bits;
    }
    stack.entries.push_back({input_path, output_path, 0});
}

// `input` serves every image of the stack (they all have one size).
void centre_image(const StackEntry& entry, int null, const centring::AxisWindow& window,
                  const centring::ColumnTerms& terms, ImageRows& input, ImageRows& output) {
    int bits = 0;
    read_tiff(entry.input_path.c_str(), nullptr, nullptr, &bits, &input, nullptr);
    for (int i = 0; i <= window.length; ++i)
        centring::resample_row<centring::sample_rule>(input, null, window, terms, i, output.row(i));

    centring::OutputTarget target;
    if (!centring::begin_output(entry.input_path, entry.output_path, target))
        file_error(entry.output_path, "file not stored.");
    write_tiff(target.write_path.c_str(), output.width, output.height, bits, output, nullptr,
               entry.output_path.c_str());
    centring::finish_output(target);
}

int run(int argc, char** argv) {
    if (argc < 4 || argc > 6) fatal(usage);
    double base = parse_real(argv[1]);
    double step = parse_real(argv[2]);

    Stack stack;
    centring::read_stack(argc, argv, [&stack](const std::string& input, const std::string& output) {
        add_stack_entry(stack, input, output);
    });
    // Only now: the null value must fit every image of the stack.
    long null = parse_long(argv[3]);
    if (null < 0 || null >= (1L << stack.smallest_bits)) fatal("bad null value.");
    std::printf("%d\t%d\n", stack.width, stack.height);

    centring::AxisWindow window =
        centring::plan_axis_window(base, step, stack.width, stack.height, max_output_size);
    std::printf("%d\t%d\n", window.out_width, window.out_height);
    std::fflush(stdout);

    ImageRows input;
    ImageRows output;
    if (!allocate_image(output, window.out_width, window.out_height)) fatal("memory allocation error.");
    centring::ColumnTerms terms = centring::column_terms(window);
    while (!stack.entries.empty()) {
        centre_image(stack.entries.back(), static_cast<int>(null), window, terms, input, output);
        stack.entries.pop_back();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return imagefile::run_main(run, argc, argv, "memory allocation error.");
}
