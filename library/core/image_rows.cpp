/*
 * Allocates the memory behind images and other arrays sized from files. Sizes are checked against
 * overflow and against the machine's memory before the allocator is asked. Small blocks come from
 * malloc, and large ones are 2 MiB aligned with a huge-page hint. allocate_image throws the
 * caller's message when memory cannot be had.
 */
#include "core/image_rows.h"

#include "core/failure.h"

#include <cstddef>
#include <limits>
#include <new>

#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace core {

// The machine's memory in bytes, or the largest size_t when it cannot tell.
static std::size_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
    std::size_t count = static_cast<std::size_t>(pages);
    std::size_t size = static_cast<std::size_t>(page_size);
    // A page count times page size that would overflow counts as unlimited memory.
    if (count > std::numeric_limits<std::size_t>::max() / size) return std::numeric_limits<std::size_t>::max();
    return count * size;
}

constexpr std::size_t huge_page = std::size_t{2} << 20;

// Every image is filled in full: one larger than the machine's memory could
// never be, so it is refused before the allocator is asked.
static bool beyond_memory(std::size_t bytes) {
    static const std::size_t memory = physical_memory();
    // Blocks under 4 MiB are never refused by this test.
    return bytes >= 2 * huge_page && bytes > memory;
}

void* allocate_large(std::size_t bytes) {
    // A zero-byte request asks malloc for 1 byte.
    if (bytes < 2 * huge_page) return std::malloc(bytes == 0 ? 1 : bytes);
    if (beyond_memory(bytes)) return nullptr;
    if (bytes > std::numeric_limits<std::size_t>::max() - huge_page) return nullptr;
    // aligned_alloc is given a multiple of the alignment: 5 MiB rounds up to 6 MiB, three 2 MiB
    // pages. The check above keeps this addition from wrapping.
    std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* block = std::aligned_alloc(huge_page, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);  // advice only: failure is harmless
#endif
    return block;
}

std::size_t checked_size(std::uint64_t count, std::uint64_t item_size) {
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max();
    // A product beyond ptrdiff_t's maximum gives 0, which callers read as failure. A zero count
    // also gives 0.
    if (item_size != 0 && count > limit / item_size) return 0;
    return static_cast<std::size_t>(count * item_size);
}

bool image_size_allowed(int width, int height) {
    if (width < 1 || height < 1) return false;
    std::size_t bytes = checked_size(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height),
                                     sizeof(std::uint16_t));
    return bytes != 0 && !beyond_memory(bytes);
}

void allocate_image(ImageRows& image, int width, int height, const AllocationFailure& failure) {
    // Any other size frees the old block before the new one is asked for.
    if (image.samples && image.width == width && image.height == height) return;
    image.samples.reset();
    if (width >= 1 && height >= 1)
        image.samples =
            allocate_array<std::uint16_t>(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    if (!image.samples) {
        // file_error throws, so fatal is reached only when no path is given.
        if (failure.path != nullptr) file_error(failure.path, *failure.message);
        fatal(*failure.message);
    }
    image.width = width;
    image.height = height;
}

}  // namespace core
