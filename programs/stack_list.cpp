#include "programs/stack_list.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "core/failure.h"
#include "programs/messages.h"

namespace programs {

constexpr int list_line_limit = 2048;  // characters read in search of the newline

bool read_list_line(std::FILE* input, std::string& line) {
    line.clear();
    while (static_cast<int>(line.size()) < list_line_limit) {
        int ch = std::getc(input);
        if (ch == EOF) break;
        line.push_back(static_cast<char>(ch));
        if (ch == '\n') return true;
    }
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

namespace {

// What a path names, for telling whether two paths name one file: an
// existing regular file by its device and inode, a file that does not exist
// yet by its resolved path. Anything else (a device, a FIFO, a directory)
// is `other` and never the same as anything.
struct FileIdentity {
    enum Kind { other, existing, future } kind = other;
    std::pair<dev_t, ino_t> inode{};
    std::string resolved;
};

// `directories` keeps the resolved form of every directory met, so that a
// list of thousands of outputs in one directory resolves it once.
FileIdentity identify(const std::string& path, std::map<std::string, std::string>& directories) {
    namespace fs = std::filesystem;
    FileIdentity identity;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            identity.kind = FileIdentity::existing;
            identity.inode = {status.st_dev, status.st_ino};
        }
        return identity;
    }
    fs::path given(path);
    std::string parent = given.parent_path().string();
    auto known = directories.find(parent);
    if (known == directories.end()) {
        std::error_code error;
        fs::path resolved = fs::weakly_canonical(parent.empty() ? fs::path(".") : fs::path(parent), error);
        if (error) resolved = fs::absolute(parent, error).lexically_normal();
        known = directories.emplace(parent, resolved.string()).first;
    }
    identity.kind = FileIdentity::future;
    identity.resolved = (fs::path(known->second) / given.filename()).string();
    return identity;
}

}  // namespace

void check_stack_outputs(const std::vector<StackEntry>& entries) {
    if (entries.size() < 2) return;
    std::map<std::string, std::string> directories;
    std::vector<FileIdentity> inputs;
    std::map<std::pair<dev_t, ino_t>, int> readers;  // how many lines read each file
    for (const StackEntry& entry : entries) {
        inputs.push_back(identify(entry.input_path, directories));
        if (inputs.back().kind == FileIdentity::existing) ++readers[inputs.back().inode];
    }
    std::set<std::pair<dev_t, ino_t>> outputs;
    std::set<std::string> future_outputs;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string& path = entries[k].output_path;
        FileIdentity output = identify(path, directories);
        if (output.kind == FileIdentity::existing) {
            // Read by another line: by a line other than this one, or, when
            // it is this line's own input, by a second line as well.
            auto read = readers.find(output.inode);
            if (read != readers.end()) {
                bool own_input = inputs[k].kind == FileIdentity::existing && inputs[k].inode == output.inode;
                if (!own_input || read->second > 1)
                    core::file_error(path, programs::message::output_is_another_input);
            }
            if (!outputs.insert(output.inode).second)
                core::file_error(path, programs::message::output_named_twice);
        } else if (output.kind == FileIdentity::future) {
            if (!future_outputs.insert(output.resolved).second)
                core::file_error(path, programs::message::output_named_twice);
        }
    }
}

}  // namespace programs
