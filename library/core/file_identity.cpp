#include "core/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace core {

FileIdentity identify(const std::string& path, ResolvedDirectories& directories) {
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

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == FileIdentity::existing) return a.inode == b.inode;
    return a.kind == FileIdentity::future && a.resolved == b.resolved;
}

bool names_an_input(const std::string& output, const std::vector<const char*>& inputs) {
    ResolvedDirectories directories;
    const FileIdentity written = identify(output, directories);
    for (const char* input : inputs)
        if (input != nullptr && same_file(written, identify(input, directories))) return true;
    return false;
}

}  // namespace core
