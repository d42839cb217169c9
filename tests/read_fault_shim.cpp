// Preloaded into the tool by the fault tests: read() delivers the first
// TASK2B_READ_FAIL_AFTER bytes as usual, then fails with EIO, as a disk with
// a bad sector would. A test tool only; nothing else uses it.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

long long remaining_before_failure() {
    static long long remaining = [] {
        const char *limit = std::getenv("TASK2B_READ_FAIL_AFTER");
        return limit != nullptr ? std::atoll(limit) : -1;
    }();
    return remaining;
}

long long delivered = 0;

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count) {
    long long limit = remaining_before_failure();
    if (limit >= 0 && fd > 2) {
        if (delivered >= limit) {
            errno = EIO;
            return -1;
        }
        // The read that reaches the limit comes back short, like any read
        // may, so the failure falls exactly where the test put it.
        count = std::min(count, static_cast<size_t>(limit - delivered));
    }
    long got = syscall(SYS_read, fd, buf, count);
    if (got > 0 && fd > 2) {
        delivered += got;
    }
    return got;
}
