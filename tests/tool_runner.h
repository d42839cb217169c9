// SPDX-License-Identifier: MIT
// Runs the built tool in a scratch directory, as a user's script would.
#ifndef TASK2B_TESTS_TOOL_RUNNER_H
#define TASK2B_TESTS_TOOL_RUNNER_H

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct tool_result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string stdout_text;
    long peak_memory_kib = -1; // the tool's peak resident set, if watched
    long peak_threads = -1;    // the most threads it had at once, if watched
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const char *name) const {
        return path_ / name;
    }
    void write(const char *name, const std::string &content) const;
    std::string read(const char *name) const;

  private:
    std::filesystem::path path_;
};

struct tool_options {
    std::vector<std::string> args;
    int stdin_fd = -1;            // /dev/null when negative
    std::vector<std::string> env; // NAME=value entries added to the tool's
    // Resource limits the tool starts with, as setrlimit's resource and
    // value (RLIMIT_FSIZE in bytes, RLIMIT_NOFILE in descriptors...).
    std::vector<std::pair<int, unsigned long>> limits;
    // Sample the tool's peak resident set and its count of threads.
    bool watch_memory = false;
    // Run as an ordinary user (nobody, when the tests run as root), so that
    // permission bits apply; leaves a copy of the tool in the directory.
    bool unprivileged = false;
    // A program and its arguments that run the tool, such as strace with
    // faults to inject; its first word is looked up on PATH.
    std::vector<std::string> runner;
    // Standard descriptors (0, 1, 2) the tool starts without.
    std::vector<int> closed_fds;
};

// A started tool that has not been waited for yet.
class tool_process {
  public:
    tool_process(const std::filesystem::path &dir, const tool_options &options);
    ~tool_process();
    tool_process(const tool_process &) = delete;
    tool_process &operator=(const tool_process &) = delete;

    // Collects what the tool printed and waits for it to end.
    tool_result finish();

  private:
    void watch_memory();

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<long> peak_kib_{-1};
    std::atomic<long> peak_threads_{-1};
    std::thread watcher_;
};

// Runs the tool with dir as its working directory, the given arguments and
// stdin_fd (or /dev/null when negative) as its standard input.
tool_result run_tool(const std::filesystem::path &dir,
                     const std::vector<std::string> &args = {},
                     int stdin_fd = -1);

tool_result run_tool(const std::filesystem::path &dir,
                     const tool_options &options);

// Whether the tool runs in an emulator (a cross build), whose own threads
// then count as the tool's.
bool tool_is_emulated();

// The tool the tests run: TASK2B_TOOL from the environment, so that the
// same tests can check a release archive's binary, or else the built one.
const char *tool_path();

// The full path of a program on PATH, or an empty string.
std::string program_on_path(const std::string &name);

#endif
