/*
 * Gives a path an identity to compare with. One stat tells an existing regular file, known by
 * device and inode, from a path whose stat fails, and only the latter is resolved through its
 * directory. same_file compares identities of one kind, and names_an_input does this for one
 * output against each input.
 */
#include "core/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace core {

namespace {

// The identity of an existing file, or `future` with the path not yet resolved.
FileIdentity identify_existing(const std::string& path) {
    FileIdentity identity;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        // Any failure of stat, not only a missing file, counts as future. A path that exists but
        // is not a regular file keeps the default kind other.
        identity.kind = FileIdentity::future;
    } else if (S_ISREG(status.st_mode)) {
        identity.kind = FileIdentity::existing;
        identity.inode = {status.st_dev, status.st_ino};
    }
    return identity;
}

void resolve(FileIdentity& identity, const std::string& path, ResolvedDirectories& directories) {
    namespace fs = std::filesystem;
    fs::path given(path);
    std::string parent = given.parent_path().string();
    auto known = directories.find(parent);
    if (known == directories.end()) {
        std::error_code error;
        // An empty parent (a bare file name) stands for the current directory. When following
        // links fails, the absolute, lexically normalised path is used instead.
        fs::path resolved = fs::weakly_canonical(parent.empty() ? fs::path(".") : fs::path(parent), error);
        if (error) resolved = fs::absolute(parent, error).lexically_normal();
        // The cache is keyed by the parent as spelled, so "out/a.tif" and "out/b.tif" resolve
        // "out" once.
        known = directories.emplace(parent, resolved.string()).first;
    }
    identity.resolved = (fs::path(known->second) / given.filename()).string();
}

}  // namespace

FileIdentity identify(const std::string& path, ResolvedDirectories& directories) {
    FileIdentity identity = identify_existing(path);
    if (identity.kind == FileIdentity::future) resolve(identity, path, directories);
    return identity;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == FileIdentity::existing) return a.inode == b.inode;
    // Two identities of kind other are never equal.
    return a.kind == FileIdentity::future && a.resolved == b.resolved;
}

// Paths are resolved only when both files are still to come: the common
// case, a new output of existing inputs, takes one stat a file.
bool names_an_input(const std::string& output, const std::vector<const char*>& inputs) {
    ResolvedDirectories directories;
    FileIdentity written = identify_existing(output);
    for (const char* input : inputs) {
        if (input == nullptr) continue;
        FileIdentity read = identify_existing(input);
        if (read.kind == FileIdentity::future && written.kind == FileIdentity::future) {
            // The output is resolved at most once, the first time an input is also missing.
            if (written.resolved.empty()) resolve(written, output, directories);
            resolve(read, input, directories);
        }
        if (same_file(written, read)) return true;
    }
    return false;
}

}  // namespace core
