// SPDX-License-Identifier: MIT
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace {

#ifndef TASK2B_TOOL_EMULATOR
#define TASK2B_TOOL_EMULATOR ""
#endif

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// execve does not search PATH, and the child may not allocate to do so.
std::string find_program(const std::string &name) {
    std::string found = program_on_path(name);
    if (found.empty()) {
        throw std::runtime_error("not found on PATH: " + name);
    }
    return found;
}

// The words the tool is run through, if any: the emulator of a cross build,
// then TASK2B_TOOL_WRAPPER from the environment (a checker such as valgrind).
// The nobody account of Debian, for runs where root's power to read any
// file would hide what the tool does for an ordinary user.
constexpr uid_t unprivileged_id = 65534;

const std::vector<std::string> &tool_prefix() {
    static const std::vector<std::string> prefix = [] {
        std::vector<std::string> words = split_words(TASK2B_TOOL_EMULATOR);
        const char *wrapper = std::getenv("TASK2B_TOOL_WRAPPER");
        for (std::string &word :
             split_words(wrapper != nullptr ? wrapper : "")) {
            words.push_back(std::move(word));
        }
        if (!words.empty()) {
            words.front() = find_program(words.front());
        }
        return words;
    }();
    return prefix;
}

} // namespace

std::string program_on_path(const std::string &name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

const char *tool_path() {
    const char *chosen = std::getenv("TASK2B_TOOL");
    return chosen != nullptr && *chosen != '\0' ? chosen : TASK2B_EXE;
}

scratch_dir::scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "task2b-test-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write(const char *name, const std::string &content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
}

std::string scratch_dir::read(const char *name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    if (!file) {
        throw std::runtime_error(std::string("cannot read ") + name);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

tool_process::tool_process(const std::filesystem::path &dir,
                           const tool_options &options) {
    // Everything the child needs is built here: tests that feed FIFOs run
    // threads, and after fork only async-signal-safe calls are allowed.
    std::vector<std::string> words = options.runner;
    if (!words.empty()) {
        words.front() = find_program(words.front());
    }
    words.insert(words.end(), tool_prefix().begin(), tool_prefix().end());
    if (options.unprivileged) {
        // The build tree may sit where nobody cannot reach, so the user runs
        // a copy kept in the directory it works in.
        std::filesystem::path copy = dir / "task2b";
        std::filesystem::copy_file(tool_path(), copy);
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        words.push_back(copy.string());
    } else {
        words.emplace_back(tool_path());
    }
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_entries = options.env;
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) {
        // An entry given here replaces the inherited one of the same name.
        std::string_view inherited(*e);
        bool replaced = std::any_of(
            env_entries.begin(), env_entries.end(), [&](const auto &entry) {
                std::size_t eq = entry.find('=');
                return inherited.substr(0, eq + 1) == entry.substr(0, eq + 1);
            });
        if (!replaced) {
            envp.push_back(*e);
        }
    }
    for (std::string &entry : env_entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int in = options.stdin_fd >= 0 ? options.stdin_fd : devnull;

    int out_pipe[2] = {-1, -1};
    // Closes by itself when the exec succeeds, telling the parent so.
    int exec_pipe[2] = {-1, -1};
    if (devnull < 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(exec_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 ||
            dup2(out_pipe[1], 1) < 0) {
            _exit(127);
        }
        for (int fd : options.closed_fds) {
            close(fd);
        }
        for (const auto &[resource, value] : options.limits) {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = value;
            if (setrlimit(resource, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 ||
             setuid(unprivileged_id) != 0)) {
            _exit(127);
        }
        // The tool must cope with these signals itself, not inherit a
        // test's choice to ignore them.
        (void)std::signal(SIGPIPE, SIG_DFL);
        (void)std::signal(SIGXFSZ, SIG_DFL);
        execve(argv.front(), argv.data(), envp.data());
        _exit(127);
    }
    close(devnull);
    close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
    close(exec_pipe[1]);
    char ignored = 0;
    while (read(exec_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(exec_pipe[0]);
    // Only now is the process the tool, with an address space of its own.
    if (options.watch_memory) {
        watcher_ = std::thread([this] { watch_memory(); });
    }
}

// The kernel's high-water mark of the tool's own address space, which
// starts afresh at exec. (The child's ru_maxrss would not do: it counts the
// test program's pages, shared with the child between fork and exec, and
// so must the watching begin only after the exec.) The mark only grows, so
// sampling it until the tool ends misses at most what its last moments add.
// The count of threads is sampled with it.
void tool_process::watch_memory() {
    const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
    while (!done_) {
        std::ifstream status(status_path);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                long kib = std::stol(line.substr(6));
                peak_kib_ = std::max(peak_kib_.load(), kib);
            } else if (line.rfind("Threads:", 0) == 0) {
                long threads = std::stol(line.substr(8));
                peak_threads_ = std::max(peak_threads_.load(), threads);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A test that stopped early must not leave the tool blocked on a FIFO.
tool_process::~tool_process() {
    done_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(stdout_fd_);
    }
}

tool_result tool_process::finish() {
    tool_result result;
    result.stdout_text = read_all(stdout_fd_);
    close(stdout_fd_);
    // The tool is ended, or ending, but not reaped: its process id cannot
    // have passed to another process while the watcher reads its status.
    done_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
    result.peak_memory_kib = peak_kib_;
    result.peak_threads = peak_threads_;
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    }
    return result;
}

tool_result run_tool(const std::filesystem::path &dir,
                     const tool_options &options) {
    return tool_process(dir, options).finish();
}

tool_result run_tool(const std::filesystem::path &dir,
                     const std::vector<std::string> &args, int stdin_fd) {
    tool_options options;
    options.args = args;
    options.stdin_fd = stdin_fd;
    return run_tool(dir, options);
}

bool tool_is_emulated() {
    return !std::string_view(TASK2B_TOOL_EMULATOR).empty();
}
