/*
 * Reads a stack list line by line and splits each line into at most two words. It then checks
 * every output against all inputs and earlier outputs. Files are identified by device and inode,
 * and each path is resolved with one shared ResolvedDirectories, so different spellings of one
 * file still collide. A line length limit keeps one missing newline from growing the string
 * without bound.
 */
#include "programs/stack_list.h"

#include <map>
#include <set>
#include <utility>

#include "core/failure.h"
#include "core/file_identity.h"
#include "programs/messages.h"

namespace programs {

constexpr int list_line_limit = 2048;  // characters read in search of the newline

bool read_list_line(std::FILE* input, std::string& line) {
    line.clear();
    // A 2047-character path plus its newline reaches size 2048 exactly and returns true; a 2048th
    // character that is not a newline leaves the loop.
    while (static_cast<int>(line.size()) < list_line_limit) {
        int ch = std::getc(input);
        if (ch == EOF) break;
        line.push_back(static_cast<char>(ch));
        if (ch == '\n') return true;
    }
    // A last line without a newline also reaches this point and fails, like an overlong one.
    if (line.empty()) return false;
    core::fatal(programs::message::too_long_path_names);
}

static bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

int split_list_line(const std::string& line, std::string& first, std::string& second) {
    std::string* words[] = {&first, &second};
    std::size_t end = line.find('\0');  // the line's text ends at a NUL byte
    if (end == std::string::npos) end = line.size();
    std::size_t at = 0;
    int count = 0;
    // Words after the second are never scanned.
    while (count < 2) {
        while (at < end && is_space(line[at])) ++at;
        if (at == end) break;
        std::size_t start = at;
        while (at < end && !is_space(line[at])) ++at;
        words[count++]->assign(line, start, at - start);
    }
    return count;
}

void no_path_name() { core::fatal(programs::message::no_path_name); }

void check_stack_outputs(const std::vector<StackEntry>& entries) {
    if (entries.size() < 2) return;
    core::ResolvedDirectories directories;
    std::vector<core::FileIdentity> inputs;
    std::map<std::pair<dev_t, ino_t>, int> readers;  // how many lines read each file
    for (const StackEntry& entry : entries) {
        inputs.push_back(core::identify(entry.input_path, directories));
        // Only inputs that already exist are counted, since only they have an inode to compare.
        if (inputs.back().kind == core::FileIdentity::existing) ++readers[inputs.back().inode];
    }
    std::set<std::pair<dev_t, ino_t>> outputs;
    std::set<std::string> future_outputs;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string& path = entries[k].output_path;
        core::FileIdentity output = core::identify(path, directories);
        if (output.kind == core::FileIdentity::existing) {
            // Read by another line: by a line other than this one, or, when
            // it is this line's own input, by a second line as well.
            auto read = readers.find(output.inode);
            if (read != readers.end()) {
                bool own_input = core::same_file(inputs[k], output);
                // With the lines "a" and "a b", file a is read twice, so rewriting it in place
                // fails.
                if (!own_input || read->second > 1)
                    core::file_error(path, programs::message::output_is_another_input);
            }
            if (!outputs.insert(output.inode).second)
                core::file_error(path, programs::message::output_named_twice);
        } else if (output.kind == core::FileIdentity::future) {
            if (!future_outputs.insert(output.resolved).second)
                core::file_error(path, programs::message::output_named_twice);
        }
    }
}

}  // namespace programs
