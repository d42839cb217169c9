// SPDX-License-Identifier: MIT
// Preloaded into the tool by the fault tests: read() from "input_2b.txt"
// delivers the first TASK2B_READ_FAIL_AFTER bytes as usual, then fails with
// EIO, as a disk with a bad sector would. A test tool only; nothing else
// uses it.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Only the input's reads fail: a launcher that runs the tool (valgrind's)
// inherits the preload too, and must read its own files unharmed.
bool is_input(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) {
        return false;
    }
    target[n] = '\0';
    const char *name = std::strrchr(target, '/');
    return name != nullptr && std::strcmp(name, "/input_2b.txt") == 0;
}

long long remaining_before_failure() {
    static long long remaining = [] {
        const char *limit = std::getenv("TASK2B_READ_FAIL_AFTER");
        return limit != nullptr ? std::strtoll(limit, nullptr, 10) : -1;
    }();
    return remaining;
}

long long delivered = 0;

} // namespace

// glibc's own parameter names are reserved identifiers.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t read(int fd, void *buf, size_t count) {
    long long limit = remaining_before_failure();
    bool counted = limit >= 0 && is_input(fd);
    if (counted) {
        if (delivered >= limit) {
            errno = EIO;
            return -1;
        }
        // The read that reaches the limit comes back short, like any read
        // may, so the failure falls exactly where the test put it.
        count = std::min(count, static_cast<size_t>(limit - delivered));
    }
    long got = syscall(SYS_read, fd, buf, count);
    if (got > 0 && counted) {
        delivered += got;
    }
    return got;
}
