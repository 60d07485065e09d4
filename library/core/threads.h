// How many threads a call of the library takes.
#pragma once

#include <cstddef>
#include <optional>

namespace core {

// `asked` threads (at least 1: callers' argument conversion refuses fewer),
// or, when nothing is asked, one for every processor this process may run
// on; never more than there are `units` of work, never fewer than 1.
int thread_count(std::optional<int> asked, std::size_t units);

}  // namespace core
