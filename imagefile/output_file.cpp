/*
 * Decides where an output is written when it may name one of the run's inputs, and finishes an
 * in-place rewrite. begin_output compares the output with every input, skipping null ones. On a
 * match it creates an empty temporary file named with a six-digit number and registers it for
 * removal, blocking SIGTERM, SIGINT and SIGHUP around the two steps. finish_output copies the
 * permission bits, renames the temporary file over the original and clears the registration.
 */
#include "imagefile/output_file.h"
#include "imagefile/messages.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "imagefile/fatal.h"

namespace imagefile {

namespace fs = std::filesystem;

static bool same_file(const std::string& a, const char* b) {
    // A null input is standard input and never matches a file.
    if (b == nullptr) return false;
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

bool begin_output(const std::string& output_path, std::initializer_list<const char*> inputs,
                  OutputTarget& target) {
    target.path = output_path;
    target.write_path = output_path;
    target.replaces_input = false;
    for (const char* input : inputs)
        target.replaces_input = target.replaces_input || same_file(output_path, input);
    if (!target.replaces_input) return true;

    // The replacement goes beside the file itself (a symbolic link is followed)
    // so that the final rename stays within one file system.
    std::error_code error;
    fs::path original = fs::canonical(output_path, error);
    if (error) original = output_path;
    target.replaced = original.string();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char number[8];
        // %06u pads the number, so 4217 becomes "004217"; six digits plus the NUL fit in the
        // 8-byte buffer.
        std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(random() % 1000000));
        std::string name = ".";
        name += original.filename().string();
        name += '.';
        name += number;
        name += ".tmp";
        fs::path candidate = original;
        candidate.replace_filename(name);
        // A stopping signal between creating the file and registering it
        // would leave it behind: hold such signals back until both are done.
        sigset_t stopping;
        sigset_t previous;
        sigemptyset(&stopping);
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopping, signal_number);
        // Signals arriving now stay pending until the mask is restored, and by then the file is
        // registered and the handler removes it.
        sigprocmask(SIG_BLOCK, &stopping, &previous);
        std::FILE* file = std::fopen(candidate.c_str(), "wbx");
        const bool created = file != nullptr;
        if (created) {
            std::fclose(file);
            target.write_path = candidate.string();
            remove_on_failure(target.write_path);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (created) return true;
        // An existing candidate is a name clash and leads to another try; any other failure to
        // create it returns false.
        if (!fs::exists(candidate, error)) return false;
    }
    return false;
}

void finish_output(const OutputTarget& target) {
    if (!target.replaces_input) return;
    std::error_code error;
    fs::perms permissions = fs::status(target.replaced, error).permissions();
    if (!error) fs::permissions(target.write_path, permissions, error);
    if (!error) fs::rename(target.write_path, target.replaced, error);
    if (error) file_error(target.path, message::file_not_stored);
    // Clearing after the rename means the next output starts with no registered file.
    remove_on_failure("");
}

}  // namespace imagefile
