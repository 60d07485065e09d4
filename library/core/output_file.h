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
// untouched. A file that exists but may not be written by this process
// (write-protected, another user's) is not replaced: a rename would take it
// from its owner, and a direct write would be refused. (After SIGKILL nothing can run: the temporary file stays
// beside the intact original and may be deleted.) An output that exists but is not a regular file (a device, a
// FIFO) is always written directly; a directory is refused (EISDIR).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/byte_stream.h"
#include "core/messages.h"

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

// Decides how the output `path` of a run that reads `inputs` is written and,
// when through a temporary file, creates that file: output.write_path is
// then where the file is to be written, by whatever writer the caller has.
// False when the output cannot be had; errno then tells why (0 when no
// temporary name was free).
bool reserve_output(OutputFile& output, const std::string& path, const std::vector<const char*>& inputs,
                    Replacement replacement);

// Reserves an output that replaces its file whole, for a writer that knows
// the run's inputs: refuses an output that is one of them (path, " : output
// is an input."); a failure to reserve it is path, " : file not stored.".
void reserve_whole_output(OutputFile& output, const std::string& path, const std::vector<const char*>& inputs);

// What a failure to open an output says: its text, after the output's path
// and " : ", or alone. Most callers keep the default, path " : file not
// stored."; a program whose text differs passes its own.
struct OpenFailure {
    const Message* message = &message::file_not_stored;
    bool names_path = true;
};

// Opens the output `path` of a run that reads `inputs` (a null input is
// standard input, never the same file) for writing; `final_size` as for
// open_writer. When the file (or the temporary one) cannot be created it
// fails with `failure`'s text and the errno that tells why.
void open_output(OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                 std::uint64_t final_size = 0, Replacement replacement = Replacement::of_inputs,
                 const OpenFailure& failure = {});

// Flushes and closes the output (a file that replaces another only once it
// is on the disk); false when anything written was lost, with the errno in
// output.writer.error_number.
bool close_output(OutputFile& output);

// Moves a closed temporary file to its place; nothing to do for a direct
// output. A failure throws path, " : file not stored.".
void finish_output(OutputFile& output);

// For an output reserved and written by another writer and closed: puts a
// file that replaces another on the disk, then finish_output.
void commit_output(OutputFile& output);

// Removes the temporary file of an output that is not to be finished; the
// destructor's action, for a caller that must do it at a known moment.
void abandon_output(OutputFile& output);

// close_output and finish_output, a failure of either thrown as path,
// " : file not stored.".
void complete_output(OutputFile& output);

}  // namespace core
