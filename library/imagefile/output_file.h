// Output files that may name one of the run's own inputs.
//
// An output that is not an input of the run is written directly. When it
// names an input (the same file, whatever the spelling, symbolic or hard
// link), the image goes to a temporary file in the same directory, named
// ".NAME.NNNNNN.tmp" (six digits) after the file it replaces. That file
// replaces the original, with its permission bits, only once it has been
// written in full and is on the disk (fsync of the file before the rename, of
// the directory after it), so that even a power loss leaves the original or
// the new image. A failure, or a stopping signal (temporary_files.h), before
// then removes it and leaves the original untouched. (After SIGKILL nothing
// can run: the temporary file stays beside the intact original and may be
// deleted.)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "imagefile/byte_stream.h"

namespace imagefile {

struct OutputFile {
    std::string path;        // the output path as named by the user
    std::string write_path;  // where the image is written: path itself or a temporary file
    std::string replaced;    // in place: the file the temporary one replaces (links followed)
    bool replaces_input = false;
    int temporary_slot = -1;  // the temporary file's registration, while it exists
    ByteWriter writer;        // open on write_path

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes a temporary file that has not replaced its original
};

// Opens the output `path` of a run that reads `inputs` (a null input is
// standard input, never the same file) for writing; `final_size` as for
// open_writer. False when the file (or the temporary one) cannot be created.
bool open_output(OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                 std::uint64_t final_size = 0);

// Flushes and closes the output (a temporary file only once it is on the
// disk); false when anything written was lost.
bool close_output(OutputFile& output);

// Moves a closed temporary file over the original; nothing to do for a direct
// output. A failure throws path, " : file not stored.".
void finish_output(OutputFile& output);

}  // namespace imagefile
