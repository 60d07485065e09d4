// The stack list of the centring programs on arbitrary standard input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/failure.h"
#include "programs/stack_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr) return 0;
    std::size_t total = 0;
    try {
        programs::read_stack_list(stream, [&total](const std::string& input, const std::string& output) {
            // Every pair the list reader passes on must have a non-empty input and output of at
            // most 2047 bytes each; any breach traps, so the fuzzer records it as a crash.
            if (input.empty() || output.empty() || input.size() > 2047 || output.size() > 2047) __builtin_trap();
            total += input.size() + output.size();
        });
    } catch (const core::Failure&) {
    }
    // This is reached on both paths, because a Failure from the list reader is caught just above
    // and does not skip the close.
    std::fclose(stream);
    return 0;
}
