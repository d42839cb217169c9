// SPDX-License-Identifier: MIT
// The report of a preloaded fault library, written at exit to the file that
// TASK2B_FAULT_REPORT names, if it names one. It goes out through the
// system calls themselves, past the library's own stand-ins, and asks for
// no memory, so that a library refusing allocations can use it too.
#ifndef TASK2B_TESTS_FAULT_REPORT_H
#define TASK2B_TESTS_FAULT_REPORT_H

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

inline void write_fault_report(const char *text, int length) {
    const char *path = std::getenv("TASK2B_FAULT_REPORT");
    if (path == nullptr || length <= 0) {
        return;
    }
    long fd = syscall(SYS_openat, AT_FDCWD, path,
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)syscall(SYS_write, fd, text, static_cast<std::size_t>(length));
        (void)syscall(SYS_close, fd);
    }
}

#endif
