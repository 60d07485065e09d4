/*
 * Plans a stack of image files and reads its images back. add_stack_file finds each file's format,
 * either forced by the caller or from its first two bytes. It checks the header against the size
 * the plan already holds and records the file's depth. read_stack_image then reads one planned
 * image into the caller's buffer: HiPic samples directly, TIFF images through the thread's
 * StackReader, where decode_stack_tiff checks the decoded image against the plan once more.
 */
#include "imagefile/stack.h"
#include "core/messages.h"

#include <algorithm>
#include <cerrno>

namespace imagefile {

namespace {

bool starts_as_hipic(const std::string& path) {
    core::ByteReader reader;
    // A file that cannot be opened fails as not found, with the system's error number.
    if (!core::open_reader(reader, path.c_str(), 2)) core::file_error(path, core::message::file_not_found, errno);
    // The second byte is read only when the first one matches, so a file with any other first byte
    // counts as TIFF after one byte.
    return core::next_byte(reader) == hipic_magic[0] && core::next_byte(reader) == hipic_magic[1];
}

ImageFormat format_of(const std::string& path, StackFormats formats) {
    switch (formats) {
        case StackFormats::hipic: return ImageFormat::hipic;
        case StackFormats::tiff: return ImageFormat::tiff;
        case StackFormats::either: break;
    }
    // Only StackFormats::either opens the file to look. A forced format is taken unread, and a
    // file of the other kind then fails in the forced format's reader.
    return starts_as_hipic(path) ? ImageFormat::hipic : ImageFormat::tiff;
}

}  // namespace

void add_stack_file(StackPlan& plan, const std::string& path, StackFormats formats) {
    StackFile file{path, format_of(path, formats), 0, 16};
    if (file.format == ImageFormat::hipic) {
        file.first_sample = scan_hipic(path.c_str(), plan.size);
    } else {
        TiffInfo info = read_tiff_info(path.c_str());
        // A width of 0 means no file has set the size yet: the first file sets it, and every later
        // TIFF file must match it.
        if (plan.size.width == 0)
            plan.size = {static_cast<int>(info.width), static_cast<int>(info.height)};
        else if (info.width != static_cast<std::uint32_t>(plan.size.width) ||
                 info.height != static_cast<std::uint32_t>(plan.size.height))
            core::file_error(path, core::message::image_size_not_match);
        file.bits = info.bits;
    }
    // Example: files of 8 and then 12 bits give smallest 8 and largest 12. A HiPic file's 16 makes
    // the stack not narrow.
    plan.smallest_bits = plan.files.empty() ? file.bits : std::min(plan.smallest_bits, file.bits);
    plan.largest_bits = std::max(plan.largest_bits, file.bits);
    // The file joins the plan only once every check above has passed.
    plan.files.push_back(std::move(file));
}

const TiffImage& decode_stack_tiff(const StackPlan& plan, std::size_t k, StackReader& scratch,
                                   const core::Warnings& warnings) {
    const StackFile& file = plan.files[k];
    read_tiff(file.path.c_str(), scratch.tiff, warnings);
    if (scratch.tiff.rows.width != plan.size.width || scratch.tiff.rows.height != plan.size.height ||
        scratch.tiff.bits > plan.largest_bits)
        core::file_error(file.path, core::message::image_size_not_match);
    return scratch.tiff;
}

template <class Sample>
void read_stack_image(const StackPlan& plan, std::size_t k, Sample* out, StackReader& scratch,
                      const core::Warnings& warnings) {
    const StackFile& file = plan.files[k];
    const std::size_t count = plan.image_size();
    if (file.format == ImageFormat::hipic) {
        static_assert(sizeof(Sample) == 2 || sizeof(Sample) == 1);
        // Only the 16-bit instance reads HiPic samples; the one-byte instance reads nothing here.
        if constexpr (sizeof(Sample) == 2)
            read_hipic_image(file.path.c_str(), file.first_sample, out, count, scratch.reader);
        return;  // a narrow stack holds no HiPic file
    }
    const TiffImage& image = decode_stack_tiff(plan, k, scratch, warnings);
    // Each decoded 16-bit sample is converted to Sample. For uint8_t, the depth bound checked
    // above keeps the values of a narrow plan below 256.
    std::copy(image.rows.samples.get(), image.rows.samples.get() + count, out);
}

// Only these two sample types are built for other files to call.
template void read_stack_image<std::uint16_t>(const StackPlan&, std::size_t, std::uint16_t*, StackReader&,
                                              const core::Warnings&);
template void read_stack_image<std::uint8_t>(const StackPlan&, std::size_t, std::uint8_t*, StackReader&,
                                             const core::Warnings&);

}  // namespace imagefile
