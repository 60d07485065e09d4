/*
 * Decides where one output image is written and moves a finished in-place rewrite over its
 * original. begin_output fills OutputTarget, and only when the output names the input does it
 * create an empty temporary file beside the original and register it for removal on failure. The
 * caller writes to write_path and then calls finish_output, which copies the permission bits,
 * renames the file and clears the registration.
 */
#include "centring/output_file.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "imagefile/fatal.h"

namespace centring {

namespace fs = std::filesystem;

static bool same_file(const std::string& a, const std::string& b) {
    // Identical strings count as one file without touching the file system; otherwise any error
    // from fs::equivalent counts as different files.
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

bool begin_output(const std::string& input_path, const std::string& output_path, OutputTarget& target) {
    target.path = output_path;
    target.write_path = output_path;
    target.replaces_input = same_file(input_path, output_path);
    if (!target.replaces_input) return true;

    // The replacement goes beside the file itself (a symbolic link is followed)
    // so that the final rename stays within one file system.
    std::error_code error;
    fs::path original = fs::canonical(output_path, error);
    // When canonical fails, the path as given is used instead.
    if (error) original = output_path;
    target.replaced = original.string();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += original.filename().string();
        name += '.';
        // This gives names such as ".a.tif.123456.tmp", and the number is not zero-padded.
        name += std::to_string(random() % 1000000);
        name += ".tmp";
        fs::path candidate = original;
        candidate.replace_filename(name);
        // Mode "x" makes fopen fail on an existing file, so nothing already there is overwritten.
        // A name clash leads to another of the 100 tries, and any other failure returns false.
        std::FILE* file = std::fopen(candidate.c_str(), "wbx");
        if (file == nullptr) {
            if (fs::exists(candidate, error)) continue;
            return false;
        }
        std::fclose(file);
        target.write_path = candidate.string();
        imagefile::remove_on_failure(target.write_path);
        return true;
    }
    return false;
}

void finish_output(const OutputTarget& target) {
    if (!target.replaces_input) return;
    std::error_code error;
    // The original's permission bits are read before the rename replaces it. An error at any step
    // ends the run.
    fs::perms permissions = fs::status(target.replaced, error).permissions();
    if (!error) fs::permissions(target.write_path, permissions, error);
    if (!error) fs::rename(target.write_path, target.replaced, error);
    if (error) imagefile::file_error(target.path, "file not stored.");
    // Clearing the registration after the rename keeps a later failure from removing anything on
    // this target's behalf.
    imagefile::remove_on_failure("");
}

}  // namespace centring
