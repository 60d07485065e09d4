/*
 * Chooses a thread count from the request or the processor affinity mask, capped by the units of
 * work.
 */
#include "core/threads.h"

#include <sched.h>

#include <algorithm>

namespace core {

int thread_count(std::optional<int> asked, std::size_t units) {
    int count = 1;
    if (asked) {
        count = *asked;
    } else {
        cpu_set_t set;
        // If the affinity mask cannot be read, count stays at 1.
        if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    }
    // Example: 8 processors and 3 units give 3; 0 units, or a count of 0, give 1.
    return static_cast<int>(std::clamp<std::size_t>(units, 1, static_cast<std::size_t>(std::max(count, 1))));
}

}  // namespace core
