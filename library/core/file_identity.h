// Whether two paths name one file, whatever the spelling, symbolic or hard
// link: the one rule behind "is this output one of the inputs?".
//
// An existing regular file is known by its device and inode, a file that
// does not exist yet by its resolved path (its directory's links followed).
// Anything else that exists (a device, a FIFO, a directory) is `other` and
// never the same as anything: writing it destroys no file.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace core {

struct FileIdentity {
    enum Kind { other, existing, future } kind = other;
    std::pair<dev_t, ino_t> inode{};
    std::string resolved;
};

// The resolved form of every directory met, so that thousands of paths in
// one directory resolve it once.
using ResolvedDirectories = std::map<std::string, std::string>;

FileIdentity identify(const std::string& path, ResolvedDirectories& directories);

bool same_file(const FileIdentity& a, const FileIdentity& b);

// Whether `output` names the same file as one of `inputs` (a null input is
// standard input, never the same file).
bool names_an_input(const std::string& output, const std::vector<const char*>& inputs);

}  // namespace core
