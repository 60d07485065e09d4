#include "imagefile/hipic.h"

#include <bit>
#include <cerrno>
#include <new>

#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/messages.h"

namespace imagefile {

namespace {

// The switches of the header check in which the programs differ.
struct HeaderCheck {
    const char* path;           // the file: named in every message unless `anonymous`
    bool anonymous;             // the converter names no file (it may read standard input)
    bool later_size_validated;  // a later image's 0 or missing size is "bad image size."
                                // (axis centring), not merely a mismatch
};

// A fault of the file; where the system refused to read it (a directory),
// the failure carries that error too.
[[noreturn]] void header_error(const HeaderCheck& check, const core::ByteReader& reader,
                               const core::Message& message) {
    if (check.anonymous)
        throw core::Failure(message.kind, std::nullopt, std::nullopt, message.text, reader.error_number);
    core::file_error(check.path, message, reader.error_number);
}

void check_size(core::ByteReader& reader, const HeaderCheck& check, HipicSize& size) {
    const bool first = size.width == 0;
    if (first || check.later_size_validated) {
        int file_width = read_hipic_word(reader);
        if (file_width <= 0) header_error(check, reader, message::bad_image_size);
        int file_height = read_hipic_word(reader);
        if (file_height <= 0) header_error(check, reader, message::bad_image_size);
        if (first) {
            size = {file_width, file_height};
        } else if (file_width != size.width || file_height != size.height) {
            header_error(check, reader, core::message::image_size_not_match);
        }
        return;
    }
    if (read_hipic_word(reader) != size.width) header_error(check, reader, core::message::image_size_not_match);
    if (read_hipic_word(reader) != size.height) header_error(check, reader, core::message::image_size_not_match);
}

// The header check up to the image type; returns comment_length. The stream
// then stands at the reserved bytes (offset 14).
int check_header(core::ByteReader& reader, const HeaderCheck& check, HipicSize& size) {
    if (core::next_byte(reader) != hipic_magic[0] || core::next_byte(reader) != hipic_magic[1])
        header_error(check, reader, message::bad_magic_number);
    int comment_length = read_hipic_word(reader);
    if (comment_length < 0) header_error(check, reader, message::bad_comment_length);
    check_size(reader, check, size);
    core::skip_bytes(reader, 4);
    if (read_hipic_word(reader) != hipic_image_type) header_error(check, reader, message::bad_image_type);
    return comment_length;
}

// Little-endian 16-bit words from bytes; the two ranges never overlap, which
// lets the compiler work on many words at once.
void compose_words(const unsigned char* __restrict bytes, std::uint16_t* __restrict out, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
        out[k] = static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

void split_words(const std::uint16_t* __restrict samples, unsigned char* __restrict bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        bytes[2 * k] = static_cast<unsigned char>(samples[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<unsigned char>(samples[k] >> 8);
    }
}

}  // namespace

int read_hipic_word(core::ByteReader& reader) {
    int low = core::next_byte(reader);
    if (low < 0) return -1;
    int high = core::next_byte(reader);
    if (high < 0) return -1;
    return low + 256 * high;
}

void open_hipic(core::ByteReader& reader, const char* path, HipicSize& size) {
    if (!core::open_reader(reader, path)) core::file_error(path, core::message::file_not_found, errno);
    int comment_length = check_header(reader, {path, false, false}, size);
    core::skip_bytes(reader, 50 + static_cast<std::uint64_t>(comment_length));
}

std::uint64_t scan_hipic(const char* path, HipicSize& size) {
    core::ByteReader reader;
    if (!core::open_reader(reader, path, hipic_header_size))
        core::file_error(path, core::message::file_not_found, errno);
    int comment_length = check_header(reader, {path, false, true}, size);
    core::close_reader(reader);
    // The skip over the reserved bytes and the comment is a seek: the offset of
    // the first sample follows from the header alone.
    return static_cast<std::uint64_t>(hipic_header_size) + static_cast<std::uint64_t>(comment_length);
}

namespace {

int read_sample(const HeaderCheck& check, core::ByteReader& reader) {
    int sample = read_hipic_word(reader);
    if (sample < 0) header_error(check, reader, core::message::unexpected_end_of_file);
    return sample;
}

void read_samples(const HeaderCheck& check, core::ByteReader& reader, std::uint16_t* out, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        // The file's bytes are the samples: read them straight into place.
        std::size_t got = core::read_bytes(reader, reinterpret_cast<unsigned char*>(out), 2 * count) / 2;
        if (got < count) read_sample(check, reader);  // the first missing sample: its message
        return;
    }
    while (count > 0) {
        std::span<const unsigned char> buffered = core::peek_bytes(reader);
        std::size_t available = buffered.size() / 2;
        if (available == 0) {
            // Fewer than two bytes buffered: take this sample the slow way,
            // which also refills the buffer.
            *out++ = static_cast<std::uint16_t>(read_sample(check, reader));
            --count;
            continue;
        }
        std::size_t take = available < count ? available : count;
        compose_words(buffered.data(), out, take);
        core::consume_bytes(reader, 2 * take);
        out += take;
        count -= take;
    }
}

}  // namespace

int read_hipic_sample(const char* path, core::ByteReader& reader) {
    return read_sample({path, false, false}, reader);
}

void read_hipic_samples(const char* path, core::ByteReader& reader, std::uint16_t* out, std::size_t count) {
    read_samples({path, false, false}, reader, out, count);
}

void read_hipic_image(const char* path, std::uint64_t first_sample, std::uint16_t* out, std::size_t count,
                      core::ByteReader& reader) {
    if (!core::open_reader(reader, path) || !core::seek_reader(reader, first_sample))
        core::file_error(path, message::file_not_open, errno);
    const HeaderCheck check{path, false, false};
    if (out != nullptr)
        read_samples(check, reader, out, count);
    else
        for (std::size_t k = 0; k < count; ++k) read_sample(check, reader);
    core::close_reader(reader);
}

void read_hipic(core::ByteReader& reader, HipicImage& image, const char* path) {
    const HeaderCheck check{path, path == nullptr, true};
    HipicSize size;
    int comment_length = check_header(reader, check, size);
    core::skip_bytes(reader, 50);
    image.has_comment = comment_length != 0;
    image.comment.clear();
    bool ended = false;  // a NUL ends the comment text; the bytes are still consumed
    for (int k = 0; k < comment_length; ++k) {
        int byte = core::next_byte(reader);
        if (byte <= 0) ended = true;  // a NUL, or end of file (found at the first sample)
        if (!ended) image.comment.push_back(static_cast<char>(byte));
    }
    std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    if (core::bytes_remaining(reader) < 2 * static_cast<std::uint64_t>(count)) {
        // The stream ends before the last sample: the memory the header
        // claims is never needed, only the message at the first missing sample.
        for (std::size_t k = 0; k < count; ++k) read_sample(check, reader);
    }
    core::allocate_image(image.rows, size.width, size.height,
                         {&message::cell_memory_allocation_error, check.anonymous ? nullptr : check.path});
    read_samples(check, reader, image.rows.samples.get(), count);
}

HipicImage read_hipic_file(const char* path) {
    core::ByteReader reader;
    if (!core::open_reader(reader, path)) core::file_error(path, core::message::file_not_found, errno);
    HipicImage image;
    read_hipic(reader, image, path);
    return image;
}

void write_hipic_header(core::ByteWriter& writer, int width, int height, std::string_view comment) {
    unsigned char header[hipic_header_size] = {};
    auto put_word = [&header](int offset, std::size_t value) {
        header[offset] = static_cast<unsigned char>(value & 0xFF);
        header[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    };
    header[0] = hipic_magic[0];
    header[1] = hipic_magic[1];
    put_word(2, comment.size());
    put_word(4, static_cast<std::size_t>(width));
    put_word(6, static_cast<std::size_t>(height));
    put_word(12, hipic_image_type);
    core::write_bytes(writer, header, sizeof header);
    core::write_bytes(writer, reinterpret_cast<const unsigned char*>(comment.data()), comment.size());
}

void write_hipic_samples(core::ByteWriter& writer, const std::uint16_t* samples, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        core::write_bytes(writer, reinterpret_cast<const unsigned char*>(samples), 2 * count);
        return;
    }
    constexpr std::size_t chunk = core::writer_buffer_size / 2;
    while (count > 0) {
        std::size_t take = count < chunk ? count : chunk;
        split_words(samples, core::reserve_bytes(writer, 2 * take), take);
        core::commit_bytes(writer, 2 * take);
        samples += take;
        count -= take;
    }
}

void check_hipic_size(std::int64_t width, std::int64_t height) {
    if (width > hipic_max_size || height > hipic_max_size) core::fatal(message::too_large_image_size);
}

std::string_view hipic_comment(std::string_view text) { return text.substr(0, hipic_max_size); }

void begin_hipic_file(core::OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                      int width, int height, std::string_view comment, core::Replacement replacement,
                      const core::OpenFailure& failure) {
    const std::uint64_t file_size = hipic_header_size + comment.size() +
                                    2 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    core::open_output(output, path, inputs, file_size, replacement, failure);
    write_hipic_header(output.writer, width, height, comment);
}

void write_hipic(const char* path, std::initializer_list<const char*> inputs, const core::ImageView& image,
                 std::string_view comment, core::Replacement replacement) {
    check_hipic_size(image.width, image.height);
    core::OutputFile output;
    begin_hipic_file(output, path, inputs, image.width, image.height, hipic_comment(comment), replacement);
    const auto width = static_cast<std::size_t>(image.width);
    if (image.stride == image.width)  // back to back: one piece, straight from the caller's samples
        write_hipic_samples(output.writer, image.samples, width * static_cast<std::size_t>(image.height));
    else
        for (int y = 0; y < image.height; ++y) write_hipic_samples(output.writer, image.row(y), width);
    core::complete_output(output);
}

}  // namespace imagefile
