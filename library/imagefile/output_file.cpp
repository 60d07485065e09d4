#include "imagefile/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "imagefile/failure.h"
#include "imagefile/messages.h"
#include "imagefile/temporary_files.h"

namespace imagefile {

namespace fs = std::filesystem;

namespace {

bool same_file(const std::string& a, const char* b) {
    if (b == nullptr) return false;
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// Creates the empty temporary file that is to replace `original` and
// registers it; false when no such file can be made.
bool create_temporary(OutputFile& output, const fs::path& original) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char number[8];
        std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(random() % 1000000));
        std::string name = ".";
        name += original.filename().string();
        name += '.';
        name += number;
        name += ".tmp";
        fs::path candidate = original;
        candidate.replace_filename(name);
        // A stopping signal between creating the file and registering it
        // would leave it behind: such signals wait until both are done.
        sigset_t stopping;
        sigset_t previous;
        sigemptyset(&stopping);
        for (int signal_number : stopping_signals) sigaddset(&stopping, signal_number);
        pthread_sigmask(SIG_BLOCK, &stopping, &previous);
        bool created = false;
        int slot = register_temporary(candidate.string());
        if (slot >= 0) {
            if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
                std::fclose(file);
                created = true;
                output.write_path = candidate.string();
                output.temporary_slot = slot;
            } else {
                forget_temporary(slot);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (created) return true;
        std::error_code error;
        if (slot < 0 || !fs::exists(candidate, error)) return false;
    }
    return false;
}

// Makes a rename in `directory` durable; false when the system says it is not.
bool sync_directory(const fs::path& directory) {
    int descriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    bool synced = fsync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
}

}  // namespace

OutputFile::~OutputFile() {
    if (temporary_slot < 0) return;
    std::remove(write_path.c_str());  // first removed, then forgotten: a signal never misses it
    forget_temporary(temporary_slot);
}

bool open_output(OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                 std::uint64_t final_size) {
    output.path = path;
    output.write_path = path;
    output.replaces_input = false;
    for (const char* input : inputs) output.replaces_input = output.replaces_input || same_file(path, input);
    if (output.replaces_input) {
        // The replacement goes beside the file itself (a symbolic link is
        // followed), so that the final rename stays within one file system.
        std::error_code error;
        fs::path original = fs::canonical(path, error);
        if (error) original = path;
        output.replaced = original.string();
        if (!create_temporary(output, original)) return false;
    }
    if (!open_writer(output.writer, output.write_path.c_str(), final_size)) return false;
    output.writer.sync_on_close = output.replaces_input;
    return true;
}

bool close_output(OutputFile& output) { return close_writer(output.writer); }

void finish_output(OutputFile& output) {
    if (!output.replaces_input) return;
    std::error_code error;
    fs::perms permissions = fs::status(output.replaced, error).permissions();
    if (!error) fs::permissions(output.write_path, permissions, error);
    if (!error) fs::rename(output.write_path, output.replaced, error);
    if (error) file_error(output.path, message::file_not_stored);
    forget_temporary(output.temporary_slot);  // renamed first, then forgotten
    output.temporary_slot = -1;
    if (!sync_directory(fs::path(output.replaced).parent_path()))
        file_error(output.path, message::file_not_stored);
}

}  // namespace imagefile
