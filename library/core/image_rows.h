// In-memory grey image of unsigned 16-bit samples.
//
// One contiguous allocation per image, rows back to back, row 0 first (the
// first row stored in the file). The samples are left uninitialised, so the
// pages of a large image are touched only as its samples are read: a small
// file that claims a huge image fails at its first missing sample without
// committing gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/messages.h"

namespace core {

// Memory for whole images: see allocate_large.
struct LargeBlockRelease {
    void operator()(void* block) const { std::free(block); }
};
template <class T>
using LargeArray = std::unique_ptr<T[], LargeBlockRelease>;

// `bytes` uninitialised bytes (at least 1), or null when they cannot be had
// (more than the machine's memory is never asked for: an image is filled in full).
// A block of several MiB is aligned to 2 MiB and, where the system offers
// it, backed by huge pages as it is touched: first touches of an 8 MiB image
// then cost a handful of page faults instead of two thousand.
void* allocate_large(std::size_t bytes);

// An image whose samples someone else holds (an ImageRows, a caller's
// array, the front halves of wider rows): what the samplers and the writers
// read. Row y starts `stride` samples after row y - 1; the centring
// samplers compute offsets in 32-bit lanes, so their inputs keep the stride
// below 2^31.
struct ImageView {
    const std::uint16_t* samples = nullptr;  // sample 0 of row 0
    int width = 0;                           // samples per row
    int height = 0;                          // number of rows
    std::ptrdiff_t stride = 0;               // samples from one row's start to the next

    const std::uint16_t* row(int y) const { return samples + static_cast<std::ptrdiff_t>(y) * stride; }
};

// An image in memory: its samples back to back in one block.
struct ImageRows {
    int width = 0;                      // samples per row
    int height = 0;                     // number of rows
    LargeArray<std::uint16_t> samples;  // width * height samples, row 0 first

    std::uint16_t* row(int y) { return samples.get() + static_cast<std::size_t>(y) * width; }
    const std::uint16_t* row(int y) const { return samples.get() + static_cast<std::size_t>(y) * width; }
    operator ImageView() const { return {samples.get(), width, height, width}; }
};

// Number of bytes of `count` items of `item_size` bytes each, or 0 when it
// cannot be addressed (the caller treats 0 as an allocation failure).
std::size_t checked_size(std::uint64_t count, std::uint64_t item_size);

// `count` uninitialised items of T in one block (allocate_large), the size
// checked before the allocator is asked; null when it cannot be addressed or
// the memory cannot be had. The one way the suite allocates an image, a map
// of values or a table whose size comes from a file.
template <class T>
LargeArray<T> allocate_array(std::uint64_t count) {
    std::size_t bytes = checked_size(count, sizeof(T));
    if (bytes == 0 && count != 0) return nullptr;
    return LargeArray<T>(static_cast<T*>(allocate_large(bytes)));
}

// False when a width x height image would be refused outright: not both at
// least 1, not addressable, or larger than the machine's memory. The
// allocation itself may still fail.
bool image_size_allowed(int width, int height);

// What a failure to allocate an image says: its text, about the file the
// image is read from or about no file. Most callers keep the default,
// "memory allocation error."; a reader whose text differs passes its own.
struct AllocationFailure {
    const Message* message = &message::memory_allocation_error;
    const char* path = nullptr;  // the file the image is for; null: about no file
};

// Allocates a width x height image (both at least 1). When the memory cannot
// be had (or the size is not allowed) it fails with `failure`'s text. An
// image that already has this size keeps its block, samples and all: a stack
// of images of one size is read into one block instead of fresh memory for
// each, which the system would have to clear and map again.
void allocate_image(ImageRows& image, int width, int height, const AllocationFailure& failure = {});

}  // namespace core
