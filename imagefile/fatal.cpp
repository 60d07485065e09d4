#include "imagefile/fatal.h"
#include "imagefile/messages.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <unistd.h>

namespace imagefile {

namespace {

// The in-place output not yet renamed over its original, as a C string that
// the signal handler can use: it is replaced only by swapping the pointer, so
// the handler sees either the old or the new path, never a half-written one.
std::atomic<char*> pending_temporary{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free);

constexpr int stopping_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs on SIGTERM, SIGINT or SIGHUP. Only async-signal-safe calls: unlink the
// temporary file, then deliver the signal again with its default action
// (SA_RESETHAND restored it on entry), which ends the process as the signal
// would have without this handler.
extern "C" void remove_temporary_and_stop(int signal_number) {
    char* path = pending_temporary.load();
    if (path != nullptr) unlink(path);
    raise(signal_number);
}

void install_signal_handlers() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal_number : stopping_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_stop;
        sigemptyset(&action.sa_mask);
        for (int other : stopping_signals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

[[noreturn]] void end_run(const std::string& line) {
#if defined(IMAGEFILE_FATAL_THROWS)
    throw FatalError{line};
#endif
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (char* path = pending_temporary.exchange(nullptr)) {
        std::remove(path);
        delete[] path;
    }
    std::exit(1);
}

}  // namespace

void remove_on_failure(const std::string& path) {
    char* copy = nullptr;
    if (!path.empty()) {
        copy = new char[path.size() + 1];
        std::memcpy(copy, path.c_str(), path.size() + 1);
    }
    delete[] pending_temporary.exchange(copy);
}

void fatal(std::string_view text) {
    std::string line(text);
    line += '\n';
    end_run(line);
}

void file_error(std::string_view path, std::string_view text) {
    std::string line(path);
    line += " : ";
    line += text;
    line += '\n';
    end_run(line);
}

void warning(std::string_view path, std::string_view text) {
    std::string line(path);
    line += " : ";
    line += text;
    line += " (warning).\n";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void flush_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal(message::output_not_written);
}

// Answers a lone --help or --version; false for every other argument list,
// which keeps its meaning (`toimg --help x.img` converts a file named --help).
static bool answer_about_program(int argc, char** argv, const ProgramHelp& help) {
    if (argc != 2) return false;
    std::string text;
    if (std::strcmp(argv[1], "--help") == 0) {
        text.append(help.description).append("\n\n").append(help.usage);
        text.append("\n\nThe manual page tells more: man ").append(help.name).append("\n");
    } else if (std::strcmp(argv[1], "--version") == 0) {
        text.append(help.name).append(" (tomoprep) " TOMOPREP_VERSION "\n");
    } else {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    flush_standard_output();
    return true;
}

int run_main(int (*run)(int, char**), int argc, char** argv, const ProgramHelp& help,
             std::string_view out_of_memory) {
    install_signal_handlers();
    try {
        if (answer_about_program(argc, argv, help)) return 0;
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal(out_of_memory);
    }
}

}  // namespace imagefile
