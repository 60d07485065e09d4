// HiPic header check and sample reading on arbitrary bytes. The first byte
// picks the reader: the whole-file reader on a stream, the centring
// programs' scan-and-reread, or the open-and-stream reader with a first and
// a later image.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/byte_stream.h"
#include "core/failure.h"
#include "imagefile/hipic.h"

namespace {

std::string scratch_file() {
    static const std::string path = "/tmp/fuzz-hipic-" + std::to_string(getpid()) + ".img";
    return path;
}

void run(const std::uint8_t* data, std::size_t size) {
    int choice = data[0] % 3;
    ++data;
    --size;
    if (choice == 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (stream == nullptr) return;
        core::ByteReader reader;
        core::attach_reader(reader, stream);
        imagefile::HipicImage image;
        try {
            imagefile::read_hipic(reader, image);
        } catch (const core::Failure&) {
        }
        core::close_reader(reader);
        std::fclose(stream);
        return;
    }
    std::string path = scratch_file();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    struct Removed {  // no file left behind a run, whatever the input did
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{path};
    imagefile::HipicSize run_size;  // the first check stores it, the second compares
    if (choice == 1) {
        std::uint64_t first = imagefile::scan_hipic(path.c_str(), run_size);
        imagefile::scan_hipic(path.c_str(), run_size);
        const int width = run_size.width;
        const int height = run_size.height;
        core::ByteReader reader;
        if (!core::open_reader(reader, path.c_str()) || !core::seek_reader(reader, first)) return;
        std::uint16_t row[256];
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 256)
                imagefile::read_hipic_samples(path.c_str(), reader, row, width - x < 256 ? width - x : 256);
        return;
    }
    core::ByteReader first;
    core::ByteReader later;
    imagefile::open_hipic(first, path.c_str(), run_size);
    imagefile::open_hipic(later, path.c_str(), run_size);
    for (long k = 0; k < static_cast<long>(run_size.width) * run_size.height; ++k) {
        imagefile::read_hipic_sample(path.c_str(), first);
        imagefile::read_hipic_sample(path.c_str(), later);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        run(data, size);
    } catch (const core::Failure&) {
    }
    return 0;
}
