// The blocks of large results that numpy has let go, kept for the next.
//
// A fresh block's pages cost the system a fault and a clearing each on their
// first touch, and a virtual machine whose memory its host takes back when
// the guest frees it costs far more, and unevenly: a centred stack of 100
// images of 2048 x 2048 took 0.15 to 0.9 s more in a fresh block than in one
// used before. A caller that makes results of one size again and again (a
// loop over stacks, a notebook run twice) takes the block of the one it has
// let go. A kept block's pages are handed back to the system lazily
// (MADV_FREE): the system takes them the moment it needs memory, and they
// are no longer the process's own; until then the next result finds them
// ready. At most two blocks are kept, together at most an eighth of the
// machine's memory.
#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "binding.h"

namespace binding {

namespace {

// Blocks smaller than this are the allocator's business, not ours.
constexpr std::size_t smallest_kept = std::size_t{64} << 20;
constexpr int kept_count = 2;

// Together the kept blocks hold at most an eighth of the machine's memory.
std::size_t largest_kept() {
    static const std::size_t largest = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long page_size = sysconf(_SC_PAGE_SIZE);
        return pages > 0 && page_size > 0
                   ? static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page_size)
                   : std::size_t{0};
    }();
    return largest;
}

struct Kept {
    void* block = nullptr;
    std::size_t bytes = 0;
};

std::mutex kept_lock;
Kept kept[kept_count];  // the newest first

void hand_back_lazily([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_FREE)
    constexpr std::uintptr_t page = 4096;
    auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_FREE);  // advice only
#endif
}

}  // namespace

void* reuse_block(std::size_t bytes) {
    if (bytes < smallest_kept) return nullptr;
    void* taken = nullptr;
    Kept too_small[kept_count];
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        // A block large enough, but not much larger: a small result never
        // holds a large block.
        for (Kept& slot : kept) {
            if (taken == nullptr && slot.block != nullptr && slot.bytes >= bytes && bytes >= slot.bytes / 2) {
                taken = slot.block;
                slot = {};
            }
        }
        // Results grow (a scan with its flats and darks after its
        // projections): a block that is too small would only wait to be
        // evicted. It goes now; the fresh block kept in its place will serve
        // both sizes.
        if (taken == nullptr)
            for (int k = 0; k < kept_count; ++k)
                if (kept[k].block != nullptr && kept[k].bytes < bytes) std::swap(too_small[k], kept[k]);
    }
    for (Kept& slot : too_small) std::free(slot.block);
    return taken;
}

void release_block(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes < smallest_kept || bytes > largest_kept() / kept_count) {
        std::free(block);
        return;
    }
    hand_back_lazily(block, bytes);
    void* evicted = nullptr;
    {
        std::lock_guard<std::mutex> guard(kept_lock);
        evicted = kept[kept_count - 1].block;
        for (int k = kept_count - 1; k > 0; --k) kept[k] = kept[k - 1];
        kept[0] = {block, bytes};
    }
    std::free(evicted);
}

}  // namespace binding
