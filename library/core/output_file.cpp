#include "core/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "core/failure.h"
#include "core/file_identity.h"
#include "core/messages.h"
#include "core/temporary_files.h"

namespace core {

namespace fs = std::filesystem;

namespace {

// Creates the empty temporary file that is to take the place of `target` and
// registers it; false when no such file can be made (errno tells why).
bool create_temporary(OutputFile& output, const fs::path& target) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char number[8];
        std::snprintf(number, sizeof number, "%06u", static_cast<unsigned>(random() % 1000000));
        std::string name = ".";
        name += target.filename().string();
        name += '.';
        name += number;
        name += ".tmp";
        fs::path candidate = target;
        candidate.replace_filename(name);
        // A stopping signal between creating the file and registering it
        // would leave it behind: such signals wait until both are done.
        sigset_t stopping;
        sigset_t previous;
        sigemptyset(&stopping);
        for (int signal_number : stopping_signals) sigaddset(&stopping, signal_number);
        pthread_sigmask(SIG_BLOCK, &stopping, &previous);
        bool created = false;
        int error_number = 0;
        int slot = register_temporary(candidate.string());
        if (slot >= 0) {
            if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
                std::fclose(file);
                created = true;
                output.write_path = candidate.string();
                output.temporary_slot = slot;
            } else {
                error_number = errno;
                forget_temporary(slot);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (created) return true;
        if (slot < 0) {
            errno = 0;  // every slot taken: no system error
            return false;
        }
        errno = error_number;
        if (error_number != EEXIST) return false;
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

// Whether the output goes through a temporary file, and which path that
// file takes in the end: the file itself behind a symbolic link, so that the
// link stays and the rename stays within one file system.
bool through_temporary(OutputFile& output, const std::vector<const char*>& inputs, Replacement replacement) {
    const std::string& path = output.path;
    if (replacement == Replacement::of_inputs) {
        if (!names_an_input(path, inputs)) return false;
    } else {
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return false;
    }
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    output.replaces_existing = !error;
    if (error) target = path;
    output.replaced = target.string();
    return true;
}

// A file that the writer could not open for writing is not replaced either:
// a rename in a writable directory would take it from its owner.
bool may_replace(const OutputFile& output) {
    if (!output.replaces_existing) return true;
    return faccessat(AT_FDCWD, output.replaced.c_str(), W_OK, AT_EACCESS) == 0;
}

// Puts a file that replaces another on the disk before the rename.
bool sync_file(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    bool synced = fsync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
}

}  // namespace

OutputFile::~OutputFile() { abandon_output(*this); }

bool reserve_output(OutputFile& output, const std::string& path, const std::vector<const char*>& inputs,
                    Replacement replacement) {
    output.path = path;
    output.write_path = path;
    output.replaced.clear();
    output.replaces_existing = false;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!through_temporary(output, inputs, replacement)) return true;
    if (!may_replace(output)) return false;
    return create_temporary(output, output.replaced);
}

void reserve_whole_output(OutputFile& output, const std::string& path, const std::vector<const char*>& inputs) {
    if (names_an_input(path, inputs)) file_error(path, message::output_is_an_input);
    if (!reserve_output(output, path, inputs, Replacement::always))
        file_error(path, message::file_not_stored, errno);
}

void open_output(OutputFile& output, const std::string& path, std::initializer_list<const char*> inputs,
                 std::uint64_t final_size, Replacement replacement, const OpenFailure& failure) {
    if (reserve_output(output, path, inputs, replacement) &&
        open_writer(output.writer, output.write_path.c_str(), final_size)) {
        output.writer.sync_on_close = output.replaces_existing;
        return;
    }
    if (failure.names_path) file_error(path, *failure.message, errno);
    fatal(*failure.message);
}

bool close_output(OutputFile& output) { return close_writer(output.writer); }

void finish_output(OutputFile& output) {
    if (output.temporary_slot < 0) return;
    std::error_code error;
    if (output.replaces_existing) {
        fs::perms permissions = fs::status(output.replaced, error).permissions();
        if (!error) fs::permissions(output.write_path, permissions, error);
    }
    if (!error) fs::rename(output.write_path, output.replaced, error);
    if (error) file_error(output.path, message::file_not_stored, error.value());
    forget_temporary(output.temporary_slot);  // renamed first, then forgotten
    output.temporary_slot = -1;
    if (output.replaces_existing && !sync_directory(fs::path(output.replaced).parent_path()))
        file_error(output.path, message::file_not_stored, errno);
}

void commit_output(OutputFile& output) {
    if (output.temporary_slot >= 0 && output.replaces_existing && !sync_file(output.write_path))
        file_error(output.path, message::file_not_stored, errno);
    finish_output(output);
}

void abandon_output(OutputFile& output) {
    if (output.temporary_slot < 0) return;
    std::remove(output.write_path.c_str());  // first removed, then forgotten: a signal never misses it
    forget_temporary(output.temporary_slot);
    output.temporary_slot = -1;
}

void complete_output(OutputFile& output) {
    if (!close_output(output)) file_error(output.path, message::file_not_stored, output.writer.error_number);
    finish_output(output);
}

}  // namespace core
