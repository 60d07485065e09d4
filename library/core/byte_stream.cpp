#include "core/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/uio.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace core {

static void make_reader(ByteReader& reader, std::FILE* file, bool owns, std::size_t capacity) {
    close_reader(reader);
    reader.file = file;
    reader.owns_file = owns;
    if (!reader.buffer || reader.capacity != capacity) {
        reader.buffer.reset(new unsigned char[capacity]);
        reader.capacity = capacity;
    }
    reader.position = 0;
    reader.end = 0;
    reader.buffer_offset = 0;
    reader.error_number = 0;
    // Our own buffer does the buffering; a second copy in the C library would
    // only cost time.
    std::setvbuf(file, nullptr, _IONBF, 0);
}

bool open_reader(ByteReader& reader, const char* path, std::size_t capacity) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    make_reader(reader, file, true, capacity);
    return true;
}

void attach_reader(ByteReader& reader, std::FILE* file) { make_reader(reader, file, false, reader_buffer_size); }

void close_reader(ByteReader& reader) {
    if (reader.file != nullptr && reader.owns_file) std::fclose(reader.file);
    reader.file = nullptr;
    reader.position = reader.end = 0;
}

ByteReader::~ByteReader() { close_reader(*this); }

// A read that got fewer bytes than asked for, at the end of the file or
// because the system refused it: the latter's errno is kept.
static std::size_t read_file(ByteReader& reader, unsigned char* out, std::size_t count) {
    std::size_t got = std::fread(out, 1, count, reader.file);
    if (got < count && std::ferror(reader.file) && reader.error_number == 0) reader.error_number = errno;
    return got;
}

int refill_and_get(ByteReader& reader) {
    reader.buffer_offset += reader.end;
    reader.position = 0;
    reader.end = read_file(reader, reader.buffer.get(), reader.capacity);
    if (reader.end == 0) return -1;
    return reader.buffer[reader.position++];
}

std::size_t read_bytes(ByteReader& reader, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    std::size_t buffered = reader.end - reader.position;
    if (buffered > 0) {
        done = buffered < count ? buffered : count;
        std::memcpy(out, reader.buffer.get() + reader.position, done);
        reader.position += done;
    }
    if (done == count) return done;
    // Large requests bypass the buffer; small ones refill it.
    if (count - done >= reader.capacity) {
        reader.buffer_offset += reader.end;
        reader.position = reader.end = 0;
        std::size_t got = read_file(reader, out + done, count - done);
        reader.buffer_offset += got;
        return done + got;
    }
    while (done < count) {
        if (refill_and_get(reader) < 0) break;
        --reader.position;
        std::size_t take = reader.end - reader.position;
        if (take > count - done) take = count - done;
        std::memcpy(out + done, reader.buffer.get() + reader.position, take);
        reader.position += take;
        done += take;
    }
    return done;
}

bool seek_reader(ByteReader& reader, std::uint64_t offset) {
    if (offset >= reader.buffer_offset && offset <= reader.buffer_offset + reader.end) {
        reader.position = static_cast<std::size_t>(offset - reader.buffer_offset);
        return true;
    }
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return false;
    if (std::fseek(reader.file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    std::clearerr(reader.file);
    reader.buffer_offset = offset;
    reader.position = reader.end = 0;
    return true;
}

std::uint64_t bytes_remaining(ByteReader& reader) {
    constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
    long here = std::ftell(reader.file);
    if (here < 0 || std::fseek(reader.file, 0, SEEK_END) != 0) return unknown;
    long size = std::ftell(reader.file);
    if (std::fseek(reader.file, here, SEEK_SET) != 0) {
        std::clearerr(reader.file);
        return unknown;
    }
    if (size < here) return reader.end - reader.position;
    return static_cast<std::uint64_t>(size - here) + (reader.end - reader.position);
}

// Regular files only, and opened without waiting: a FIFO or a device among
// the inputs is left alone. Asking whether the file's last byte is in memory
// is cheap; the advice itself looks up every page of the file, which costs
// more than it saves when they are all in memory, so it is given only when
// that byte is not.
void announce_reading(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return;
    int file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return;
#if defined(__linux__) && defined(RWF_NOWAIT)
    unsigned char last;
    iovec piece = {&last, 1};
    if (preadv2(file, &piece, 1, status.st_size - 1, RWF_NOWAIT) == 1) {
        close(file);
        return;
    }
#endif
    posix_fadvise(file, 0, 0, POSIX_FADV_WILLNEED);
    close(file);
}

void skip_bytes(ByteReader& reader, std::uint64_t count) {
    std::uint64_t buffered = reader.end - reader.position;
    if (count <= buffered) {
        reader.position += static_cast<std::size_t>(count);
        return;
    }
    if (seek_reader(reader, reader_offset(reader) + count)) return;
    while (count > 0 && next_byte(reader) >= 0) --count;  // not seekable: read and discard
}

ByteWriter::~ByteWriter() {
    if (file != nullptr && owns_file) std::fclose(file);
}

static void make_writer(ByteWriter& writer, std::FILE* file, bool owns) {
    writer.file = file;
    writer.owns_file = owns;
    if (!writer.buffer) writer.buffer.reset(new unsigned char[writer_buffer_size]);
    writer.position = 0;
    writer.failed = false;
    writer.error_number = 0;
    writer.sync_on_close = false;
    std::setvbuf(file, nullptr, _IONBF, 0);
}

// Advice only: where it fails, the writes allocate as usual, and a lack of
// space shows in them.
static void reserve_blocks([[maybe_unused]] std::FILE* file, [[maybe_unused]] std::uint64_t bytes) {
#if defined(__linux__)
    constexpr long tmpfs = 0x01021994;
    struct statfs system;
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fstatfs(fileno(file), &system) != 0 || system.f_type == tmpfs)
        return;
    fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#endif
}

bool open_writer(ByteWriter& writer, const char* path, std::uint64_t final_size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    make_writer(writer, file, true);
    reserve_blocks(file, final_size);
    return true;
}

void attach_writer(ByteWriter& writer, std::FILE* file) { make_writer(writer, file, false); }

// Marks the writer failed, keeping the errno of its first failed call.
static void writer_failed(ByteWriter& writer) {
    if (!writer.failed) writer.error_number = errno;
    writer.failed = true;
}

void flush_writer(ByteWriter& writer) {
    if (writer.position > 0 && !writer.failed &&
        std::fwrite(writer.buffer.get(), 1, writer.position, writer.file) != writer.position)
        writer_failed(writer);
    writer.position = 0;
}

void write_bytes(ByteWriter& writer, const unsigned char* bytes, std::size_t count) {
    if (count <= writer_buffer_size - writer.position) {
        std::memcpy(writer.buffer.get() + writer.position, bytes, count);
        writer.position += count;
        return;
    }
    flush_writer(writer);
    if (count < writer_buffer_size) {
        std::memcpy(writer.buffer.get(), bytes, count);
        writer.position = count;
        return;
    }
    // Straight from the caller's bytes, but in pieces of the buffer's size:
    // one write of a whole image costs the kernel more than the same bytes
    // in such pieces.
    for (std::size_t done = 0; done < count && !writer.failed; done += writer_buffer_size) {
        std::size_t piece = std::min(writer_buffer_size, count - done);
        if (std::fwrite(bytes + done, 1, piece, writer.file) != piece) writer_failed(writer);
    }
}

void seek_writer(ByteWriter& writer, std::uint64_t offset) {
    flush_writer(writer);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
        errno = EFBIG;
        writer_failed(writer);
    } else if (std::fseek(writer.file, static_cast<long>(offset), SEEK_SET) != 0) {
        writer_failed(writer);
    }
}

bool close_writer(ByteWriter& writer) {
    flush_writer(writer);
    if (std::fflush(writer.file) != 0 || std::ferror(writer.file)) writer_failed(writer);
    if (!writer.failed && writer.sync_on_close && fsync(fileno(writer.file)) != 0) writer_failed(writer);
    if (writer.owns_file && std::fclose(writer.file) != 0) writer_failed(writer);
    writer.file = nullptr;
    return !writer.failed;
}

}  // namespace core
