#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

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

namespace {

// The nobody account of Debian, for runs where root's power to read any
// file would hide what the tool does for an ordinary user.
constexpr uid_t unprivileged_id = 65534;

tool_result spawn_tool(const char *exe, const std::filesystem::path &dir,
                       const std::vector<std::string> &args, int stdin_fd,
                       bool drop_root) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 ||
            dup2(out_pipe[1], 1) < 0) {
            _exit(127);
        }
        if (drop_root && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 ||
             setuid(unprivileged_id) != 0)) {
            _exit(127);
        }
        close(out_pipe[0]);
        std::vector<char *> argv{const_cast<char *>(exe)};
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(exe, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    tool_result result;
    result.stdout_text = read_all(out_pipe[0]);
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    }
    return result;
}

} // namespace

tool_result run_tool(const std::filesystem::path &dir,
                     const std::vector<std::string> &args, int stdin_fd) {
    return spawn_tool(TASK2B_EXE, dir, args, stdin_fd, false);
}

tool_result run_tool_unprivileged(const std::filesystem::path &dir) {
    // The build tree may sit where nobody cannot reach, so the user runs
    // a copy kept in the directory it works in.
    std::filesystem::path copy = dir / "task2b";
    std::filesystem::copy_file(TASK2B_EXE, copy);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    return spawn_tool(copy.c_str(), dir, {}, -1, true);
}
