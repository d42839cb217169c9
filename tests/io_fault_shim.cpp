// SPDX-License-Identifier: MIT
// Preloaded into the tool by the fault tests, it stands in for read(),
// write(), ftruncate() and close() on the tool's two files, each fault set
// by a variable:
//
//   TASK2B_READ_FAIL_AFTER=N    read() of "input_2b.txt" delivers the first N
//                               bytes as usual, then fails with EIO, as a disk
//                               with a bad sector would.
//   TASK2B_READ_EINTR_EVERY=M   the first read() of "input_2b.txt" and every
//                               Mth after it fail with EINTR before
//                               delivering a byte, as when a signal arrives.
//                               M is at least 2, or no read would succeed.
//   TASK2B_WRITE_MAX_BYTES=K    write() to "output_2b.txt" transfers at most K
//                               bytes a call, as pipes, sockets and signals
//                               allow any write to.
//   TASK2B_WRITE_EINTR_EVERY=M  the first write() to "output_2b.txt" and every
//                               Mth after it fail with EINTR before writing a
//                               byte, as when a signal arrives.
//   TASK2B_WRITE_FAIL_AT=N      the Nth write() to "output_2b.txt" (the first
//                               is 1) fails with ENOSPC and the ones after it
//                               succeed again, as on a disk that fills and
//                               then has space freed.
//   TASK2B_CLOSE_ERRNO=E        close() of "output_2b.txt" closes it, then
//                               fails with errno E, as a network file system
//                               or a full quota reports lost writes.
//   TASK2B_FAULT_REPORT=PATH    at exit, how many faults of each kind were
//                               made goes to PATH, so a test can tell that its
//                               faults reached the tool, and how many write()
//                               and ftruncate() calls the output had, so that
//                               it can choose which one to fail, or see that
//                               an output was left alone.
//
// A test tool only; nothing else uses it.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault_report.h"

namespace {

// Only the tool's own files are touched: a launcher that runs the tool
// (valgrind's) inherits the preload too, and must use its files unharmed.
bool names_file(int fd, const char *name) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) {
        return false;
    }
    target[n] = '\0';
    const char *base = std::strrchr(target, '/');
    return base != nullptr && std::strcmp(base + 1, name) == 0;
}

bool is_input(int fd) { return names_file(fd, "input_2b.txt"); }
bool is_output(int fd) { return names_file(fd, "output_2b.txt"); }

// A setting from the environment, or -1 when it is not set.
long long setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::strtoll(value, nullptr, 10) : -1;
}

struct settings {
    long long read_fail_after = setting("TASK2B_READ_FAIL_AFTER");
    long long read_eintr_every = setting("TASK2B_READ_EINTR_EVERY");
    long long write_max_bytes = setting("TASK2B_WRITE_MAX_BYTES");
    long long write_eintr_every = setting("TASK2B_WRITE_EINTR_EVERY");
    long long write_fail_at = setting("TASK2B_WRITE_FAIL_AT");
    long long close_errno = setting("TASK2B_CLOSE_ERRNO");
    bool report = std::getenv("TASK2B_FAULT_REPORT") != nullptr;
    // Whether the output's writes are looked at at all.
    bool watch_writes = write_max_bytes > 0 || write_eintr_every > 0 ||
                        write_fail_at > 0 || report;
};

const settings &faults() {
    static const settings loaded;
    return loaded;
}

long long delivered = 0;
long long input_reads = 0;
long long interrupted_reads = 0;
long long output_writes = 0;
long long short_writes = 0;
long long interrupted_writes = 0;
long long failed_writes = 0;
long long failed_closes = 0;
long long output_truncates = 0;

__attribute__((destructor)) void report() {
    char text[256];
    write_fault_report(
        text, std::snprintf(text, sizeof text,
                            "short %lld interrupted %lld failed-close %lld "
                            "interrupted-read %lld writes %lld "
                            "failed-write %lld truncates %lld\n",
                            short_writes, interrupted_writes, failed_closes,
                            interrupted_reads, output_writes, failed_writes,
                            output_truncates));
}

} // namespace

// glibc's own parameter names are reserved identifiers.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t read(int fd, void *buf, size_t count) {
    long long every = faults().read_eintr_every;
    if (every > 0 && is_input(fd) && input_reads++ % every == 0) {
        ++interrupted_reads;
        errno = EINTR;
        return -1;
    }
    long long limit = faults().read_fail_after;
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

// What read() becomes where _FORTIFY_SOURCE knows the buffer's size and
// cannot prove the call fits it: glibc's own calls read() inside libc,
// past the stand-in above, so it needs one of its own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" ssize_t __read_chk(int fd, void *buf, size_t count,
                              size_t buf_size) {
    if (count > buf_size) {
        std::abort();
    }
    return read(fd, buf, count);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    const settings &s = faults();
    if (s.watch_writes && is_output(fd)) {
        long long before = output_writes++; // 0 for the first
        if (before + 1 == s.write_fail_at) {
            ++failed_writes;
            errno = ENOSPC;
            return -1;
        }
        if (s.write_eintr_every > 0 && before % s.write_eintr_every == 0) {
            ++interrupted_writes;
            errno = EINTR;
            return -1;
        }
        if (s.write_max_bytes > 0 &&
            count > static_cast<size_t>(s.write_max_bytes)) {
            ++short_writes;
            count = static_cast<size_t>(s.write_max_bytes);
        }
    }
    return syscall(SYS_write, fd, buf, count);
}

extern "C" int ftruncate(int fd, off_t length) {
    if (faults().report && is_output(fd)) {
        ++output_truncates;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

extern "C" int close(int fd) {
    if (faults().close_errno > 0 && is_output(fd)) {
        // Linux frees the descriptor even when close reports an error, so
        // the file is really closed, with every byte written, first.
        (void)syscall(SYS_close, fd);
        ++failed_closes;
        errno = static_cast<int>(faults().close_errno);
        return -1;
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
