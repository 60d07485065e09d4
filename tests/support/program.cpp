/*
 * Runs a built program in a forked child whose standard input, output and error are pipes, and
 * serves all three from the parent with poll. Input is written without blocking while both outputs
 * are drained, so a child that fills one pipe while the test is still writing to another cannot
 * leave the two waiting on each other. Once both outputs reach end of file, the child is reaped
 * with wait4 for its status and resource use. The public run_program overloads and
 * run_program_with_output only fill a RunOptions and choose where standard output goes.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

std::string program_path(const std::string& name) {
    // A relative name is looked up only in the build's TOMOPREP_BIN_DIR, never in the current
    // directory or PATH.
    return name.starts_with('/') ? name : std::string(TOMOPREP_BIN_DIR) + "/" + name;
}

static RunResult run(StandardOutput output, const std::string& name, const std::vector<std::string>& args,
                     const RunOptions& options) {
    const std::string& input = options.input;
    const std::string& cwd = options.cwd;
    int in_pipe[2], out_pipe[2], err_pipe[2], gone_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(gone_pipe) != 0) {
        ADD_FAILURE() << "no pipes for " << name << ": " << std::strerror(errno);
        return {};
    }
    // Any write the child makes to this pipe fails with EPIPE and raises SIGPIPE, which the child
    // resets to its default below, so the run ends by that signal unless the program handles it.
    close(gone_pipe[0]);  // a pipe without a reader
    std::string path = program_path(name);
    std::vector<char*> argv;
    // execve takes non-const char pointers; the strings behind them live until the exec.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The test's environment, a variable named in the options replaced.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string entry(*variable);
        bool replaced = false;
        for (const std::string& given : options.environment)
            replaced = replaced || entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
        if (!replaced) environment.push_back(entry);
    }
    // The given entries go in after the filtering, so each is the only value for its name.
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    // envp points into the strings of `environment`, which must not change before execve.
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        // No child: nothing to wait for (wait4 with -1 would collect some
        // other child of the test).
        ADD_FAILURE() << "fork failed for " << name << ": " << std::strerror(errno);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], gone_pipe[1]})
            close(fd);
        return {};
    }
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        // With full_device or closed_pipe the child never writes to out_pipe, so the parent reads
        // end of file from it at once and `out` stays empty.
        if (output == StandardOutput::captured) dup2(out_pipe[1], 1);
        if (output == StandardOutput::closed_pipe) dup2(gone_pipe[1], 1);
        if (output == StandardOutput::full_device) {
            int full = open("/dev/full", O_WRONLY);
            // 126 marks a setup failure before exec and 127 a failed execve; a program that exits
            // with either looks the same.
            if (full < 0 || dup2(full, 1) < 0) _exit(126);
            close(full);
        }
        dup2(err_pipe[1], 2);
        // Only descriptors 0, 1 and 2 may keep the pipe ends open in the child; otherwise the
        // parent would never see end of file on the output pipes.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], gone_pipe[1]})
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // An earlier run leaves the test process ignoring SIGPIPE, and fork and exec carry an
        // ignored disposition over, so the default is restored here.
        signal(SIGPIPE, SIG_DFL);
        if (options.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (options.cpu_seconds_limit >= 0) {
            // SIGXCPU at the limit, SIGKILL a second later if it is caught.
            rlimit limit{static_cast<rlim_t>(options.cpu_seconds_limit),
                         static_cast<rlim_t>(options.cpu_seconds_limit) + 1};
            if (setrlimit(RLIMIT_CPU, &limit) != 0) _exit(126);
        }
        // The timer survives execve, so SIGALRM ends the program after `seconds` unless it handles
        // the signal; 0 sets no timer at all.
        alarm(static_cast<unsigned>(options.seconds));
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(gone_pipe[1]);
    // A write to a child that has stopped reading then fails with EPIPE instead of killing the
    // test.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so each write puts in only what the pipe can take and the loop returns to
    // draining output.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    RunResult result;
    std::size_t written = 0;
    // With no input the child sees end of file on its first read.
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int count = 0;
        if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) fds[count++] = {in_pipe[1], POLLOUT, 0};
        // Waits without a timeout; the child's alarm is what bounds a run. EINTR is retried, and
        // any other error leaves the loop with what has been read so far.
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == in_pipe[1]) {
                ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A write error other than EAGAIN, such as EPIPE once the child has closed its
                // input, counts the rest of the input as delivered so the pipe is closed and the
                // loop can end.
                if (n < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            // End of file (0) and a read error (-1) both mark that pipe finished.
            ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            std::string& sink = fds[k].fd == out_pipe[0] ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else {
                (fds[k].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    // Still open when the child closed its outputs before taking all of the input.
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    rusage usage{};
    // Reaped only after both outputs are drained.
    wait4(pid, &status, 0, &usage);
    result.peak_rss_kb = usage.ru_maxrss;
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // As a shell reports it: the exit status, or 128 plus the signal number, so a child killed by
    // SIGALRM (14) gives 142.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_program(const std::string& name, const std::vector<std::string>& args, const std::string& input,
                      const std::string& cwd, int seconds) {
    RunOptions options;
    options.input = input;
    options.cwd = cwd;
    options.seconds = seconds;
    return run(StandardOutput::captured, name, args, options);
}

RunResult run_program(const std::string& name, const std::vector<std::string>& args, const RunOptions& options) {
    return run(StandardOutput::captured, name, args, options);
}

RunResult run_program_with_output(StandardOutput output, const std::string& name,
                                  const std::vector<std::string>& args, const std::string& input,
                                  const std::string& cwd) {
    RunOptions options;
    options.input = input;
    options.cwd = cwd;
    return run(output, name, args, options);
}

bool operator==(const RunResult& a, const RunResult& b) {
    // Peak memory and processor time are left out, since they vary from run to run.
    return a.status == b.status && a.out == b.out && a.err == b.err;
}

std::ostream& operator<<(std::ostream& out, const RunResult& result) {
    return out << "{status " << result.status << ", stdout \"" << result.out << "\", stderr \"" << result.err
               << "\"}";
}

}  // namespace testing_support
