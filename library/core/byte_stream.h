// Buffered binary byte streams over the standard C streams.
//
// Every reader and writer of the suite moves its bytes through these: large
// buffers, one inline test per byte, bulk copies where whole runs of bytes are
// wanted. Multi-byte values are composed by the format code, byte by byte, in
// the order of its format. Offsets are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace core {

// Readers refill a small buffer, writers hand the system large pieces. A
// read buffer stays below 128 KiB, from which size on the C library maps
// every buffer afresh instead of taking it from its heap; writes cost the
// kernel least in pieces of a few hundred KiB, less than in smaller pieces
// and less than in whole images. Whole images bypass both buffers
// (read_bytes, write_bytes), but are still written a buffer's size at a
// time. The README's bench tables give the measurements.
constexpr std::size_t reader_buffer_size = 1 << 16;
constexpr std::size_t writer_buffer_size = 1 << 18;

struct ByteReader {
    std::FILE* file = nullptr;                // underlying stream
    bool owns_file = false;                   // close it in close_reader (not stdin)
    std::unique_ptr<unsigned char[]> buffer;  // capacity bytes
    std::size_t capacity = 0;                 // size of buffer
    std::size_t position = 0;                 // next unread byte in buffer
    std::size_t end = 0;                      // bytes valid in buffer
    std::uint64_t buffer_offset = 0;          // file offset of buffer[0]
    int error_number = 0;                     // errno of a read that failed (a directory: EISDIR); 0 when none has

    ByteReader() = default;
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    ~ByteReader();  // closes a file still open
};

// Opens `path` for binary reading; false when it cannot be opened (errno
// then tells why). A reader
// that only looks at a header asks for a small buffer, so that it reads no
// more of the file than it needs.
bool open_reader(ByteReader& reader, const char* path, std::size_t capacity = reader_buffer_size);
// Reads from an already open stream (standard input); not closed later.
void attach_reader(ByteReader& reader, std::FILE* file);
void close_reader(ByteReader& reader);

// Refills the buffer; returns the next byte or -1 at end of file.
int refill_and_get(ByteReader& reader);

// The next byte, 0 to 255, or -1 at end of file.
inline int next_byte(ByteReader& reader) {
    if (reader.position < reader.end) return reader.buffer[reader.position++];
    return refill_and_get(reader);
}

// The bytes already in the buffer, from the next one to be read on: a caller
// that can use them in place looks at them here and then consumes as many as
// it has used (at most all of them). Nothing is read from the file.
inline std::span<const unsigned char> peek_bytes(const ByteReader& reader) {
    return {reader.buffer.get() + reader.position, reader.end - reader.position};
}
inline void consume_bytes(ByteReader& reader, std::size_t count) { reader.position += count; }

// Copies up to `count` bytes into `out`; returns how many were available.
std::size_t read_bytes(ByteReader& reader, unsigned char* out, std::size_t count);

// Offset of the next byte to be read.
inline std::uint64_t reader_offset(const ByteReader& reader) { return reader.buffer_offset + reader.position; }

// Moves to `offset` from the start of the file. Never looks for end of file:
// a position beyond it simply yields end of file at the next read. False when
// the stream cannot be positioned (a pipe, or an offset the platform cannot
// address).
bool seek_reader(ByteReader& reader, std::uint64_t offset);

// Bytes left between the next byte and the end of the file, or the largest
// uint64_t when the stream cannot tell (a pipe).
std::uint64_t bytes_remaining(ByteReader& reader);

// Skips `count` bytes forward (seeking where the stream allows it, reading and
// discarding otherwise). Never fails: a skip past the end leaves the stream at
// end of file.
void skip_bytes(ByteReader& reader, std::uint64_t count);

// Tells the system that the file at `path` will be read soon, so that its
// bytes not yet in memory are fetched while the caller works on something
// else. Advice only: nothing is reported, whatever happens.
void announce_reading(const char* path);

struct ByteWriter {
    std::FILE* file = nullptr;                // underlying stream
    bool owns_file = false;                   // close it in close_writer (not stdout)
    std::unique_ptr<unsigned char[]> buffer;  // writer_buffer_size bytes
    std::size_t position = 0;                 // bytes waiting in buffer
    bool failed = false;                      // a write or seek has failed
    int error_number = 0;                     // errno of the first call that failed; 0 when none has
    bool sync_on_close = false;               // close_writer puts the file on the disk first (fsync)

    ByteWriter() = default;
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;
    ~ByteWriter();  // closes a file still open, unchecked (the run has failed)
};

// Creates or truncates `path` for binary writing; false when it cannot
// (errno then tells why).
//
// A writer that knows the size the file will have gives it as `final_size`:
// the file system then allocates the file's blocks at once, beyond its end,
// instead of page by page as the writes arrive, which costs ext4 less system
// time, writeback included. The file's size still grows only as it is written,
// so a run that fails halfway leaves what it wrote and no more (the blocks
// reserved beyond it stay with the file until it is removed or written
// again). Nothing is reserved on tmpfs, where reserving means zeroing pages
// that the writes then fill again, nor where the file system cannot.
bool open_writer(ByteWriter& writer, const char* path, std::uint64_t final_size = 0);
// Writes to an already open stream (standard output); not closed later.
void attach_writer(ByteWriter& writer, std::FILE* file);

void flush_writer(ByteWriter& writer);

inline void put_byte(ByteWriter& writer, unsigned value) {
    if (writer.position == writer_buffer_size) flush_writer(writer);
    writer.buffer[writer.position++] = static_cast<unsigned char>(value);
}

void write_bytes(ByteWriter& writer, const unsigned char* bytes, std::size_t count);

// Space for `count` bytes to be filled in place; the caller then calls
// commit_bytes with the same count. `count` must not exceed
// writer_buffer_size: every caller checks its count against it where the
// count is known (a constant's by static_assert).
inline unsigned char* reserve_bytes(ByteWriter& writer, std::size_t count) {
    if (writer_buffer_size - writer.position < count) flush_writer(writer);
    return writer.buffer.get() + writer.position;
}
inline void commit_bytes(ByteWriter& writer, std::size_t count) { writer.position += count; }

// Flushes and moves to `offset` from the start of the file.
void seek_writer(ByteWriter& writer, std::uint64_t offset);

// Flushes and closes (or, for standard output, flushes only). Returns false
// when any write, seek, flush, the fsync asked for or the close itself
// failed; `error_number` then holds the first such call's errno.
bool close_writer(ByteWriter& writer);

}  // namespace core
