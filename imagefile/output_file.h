// Output files that may name one of the run's own inputs.
//
// An output that is not an input of the run is written directly. When it
// names an input (the same file, whatever the spelling, symbolic or hard
// link), the image goes to a temporary file in the same directory, named
// ".NAME.NNNNNN.tmp" (six digits) after the file it replaces. That file replaces the
// original, with its permission bits, only once it has been written and closed
// in full; a failure or a stopping signal before then removes it and leaves
// the original untouched. (After SIGKILL nothing can run: the temporary file
// stays beside the intact original and may be deleted.)
#pragma once

#include <initializer_list>
#include <string>

namespace imagefile {

struct OutputTarget {
    std::string path;        // the output path as named by the user
    std::string write_path;  // where the image is written: path itself or a temporary file
    std::string replaced;    // in place: the file the temporary one replaces (links followed)
    bool replaces_input = false;
};

// Plans the output `output_path` of a run that reads `inputs` (a null input
// is standard input, never the same file). For an in-place
// rewrite it creates the (empty) temporary file and registers it with
// remove_on_failure; false when that is impossible.
bool begin_output(const std::string& output_path, std::initializer_list<const char*> inputs, OutputTarget& target);

// Moves a completed temporary file over the original. A failure ends the run
// with path, " : file not stored.".
void finish_output(const OutputTarget& target);

}  // namespace imagefile
