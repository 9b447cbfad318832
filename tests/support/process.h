#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glimmerly::test {

// Path of a program built into build/bin (GLIMMERLY_BIN_DIR, set by ctest).
std::filesystem::path built_program(const std::string& name);

struct ProcessOptions {
    // Added to (or, with an empty optional, removed from) the test's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> stdin_text;  // nothing: stdin is /dev/null
    std::chrono::milliseconds timeout{10000};
};

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or the time-out
    bool timed_out = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Runs a program to its end, feeding stdin and collecting stdout and stderr.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program left running in the background; killed (SIGTERM, then SIGKILL)
// when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Next complete line of standard output (without the line feed), or
    // nothing if none came in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Standard error gathered so far (non-blocking).
    std::string drain_stderr();
    void signal(int sig);
    // Waits for the exit; -1 if it did not end in time or died by a signal.
    int wait(std::chrono::milliseconds timeout);
    bool running();

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_buffer_;
    std::string err_buffer_;
};

}  // namespace glimmerly::test
