// Output files that must never cost the user a file that was there before.
//
// A program writes its output directly, unless the output names one of the
// run's inputs (the same file, whatever the spelling, symbolic or hard link).
// A library caller with no such knowledge (the Python module) asks for every
// output to be replaced whole. In both cases the image goes to a temporary
// file in the same directory, named ".NAME.NNNNNN.tmp" (six digits) after
// the file it replaces, which takes the output's place only once it has been
// written in full. When it replaces a file that exists it takes that file's
// permission bits and is on the disk first (fsync of the file before the
// rename, of the directory after it), so that even a power loss leaves the
// old file or the new one. A failure, or a stopping signal
// (temporary_files.h), before then removes it and leaves the old file
// untouched. (After SIGKILL nothing can run: the temporary file stays beside
// the intact original and may be deleted.) An output that exists but is not
// a regular file (a device, a FIFO) is always written directly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/byte_stream.h"

namespace core {

enum class Replacement {
    of_inputs,  // through a temporary file only when the output is one of the inputs
    always,     // through a temporary file whenever the output is a regular file or none yet
};

struct OutputFile {
    std::string path;                // the output path as named by the caller
    std::string write_path;          // where the image is written: path itself or a temporary file
    std::string replaced;            // through a temporary file: the path it is renamed to (links followed)
    bool replaces_existing = false;  // that path names a file already: permissions kept, syncs made
    int temporary_slot = -1;         // the temporary file's registration, while it exists
    ByteWriter writer;               // open on write_path

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes a temporary file that has not replaced its original
};

// Opens the output `path` of a run that reads `inputs` (a null input is
// standard input, never the same file) for writing; `final_size` as for
// open_writer. False when the file (or the temporary one) cannot be created;
// errno then tells why.
bool open_output(OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                 std::uint64_t final_size = 0, Replacement replacement = Replacement::of_inputs);

// Flushes and closes the output (a file that replaces another only once it
// is on the disk); false when anything written was lost, with the errno in
// output.writer.error_number.
bool close_output(OutputFile& output);

// Moves a closed temporary file to its place; nothing to do for a direct
// output. A failure throws path, " : file not stored.".
void finish_output(OutputFile& output);

// close_output and finish_output, a failure of either thrown as path,
// " : file not stored.".
void complete_output(OutputFile& output);

}  // namespace core
