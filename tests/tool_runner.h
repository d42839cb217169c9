// Runs the built tool in a scratch directory, as a user's script would.
#ifndef TASK2B_TESTS_TOOL_RUNNER_H
#define TASK2B_TESTS_TOOL_RUNNER_H

#include <filesystem>
#include <string>
#include <vector>

struct tool_result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string stdout_text;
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

// Runs the tool with dir as its working directory, the given arguments and
// stdin_fd (or /dev/null when negative) as its standard input.
tool_result run_tool(const std::filesystem::path &dir,
                     const std::vector<std::string> &args = {},
                     int stdin_fd = -1);

// Runs the tool as an ordinary user (nobody, when the tests run as root), so
// that permission bits apply. Leaves a copy of the tool in dir.
tool_result run_tool_unprivileged(const std::filesystem::path &dir);

#endif
