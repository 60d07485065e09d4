// The TIFF reader with all three strip decoders on arbitrary bytes. The first
// byte picks a probe (size, depth and description only) or a full decode.
// Images that claim more than 16 M samples are only probed: their memory is
// left untouched by the reader, but the sanitizer's allocator would still
// count it against the fuzzer's limit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/failure.h"
#include "core/image_rows.h"
#include "imagefile/tiff_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string path = "/tmp/fuzz-tiff-" + std::to_string(getpid()) + ".tif";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
    struct Removed {  // no file left behind a run, whatever the input did
        ~Removed() { std::remove(path.c_str()); }
    } removed;
    bool decode = data[0] & 1;
    try {
        imagefile::TiffInfo info = imagefile::read_tiff_info(path.c_str(), true);
        if (decode && static_cast<std::uint64_t>(info.width) * info.height <= (1u << 24))
            imagefile::read_tiff(path.c_str(), {});
    } catch (const core::Failure&) {
    }
    return 0;
}
