// SPDX-License-Identifier: MIT
// Linked into the static build on musl alone, in place of musl's close().
// musl reports a close that a signal interrupted as a success; glibc
// reports EINTR, and the tool takes it as the failure it may be (on a
// network file system the interrupted close may be the one that would
// have said a write was lost). This makes both builds say the same.
// Linux frees the descriptor in either case, so nothing is retried.
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int close(int fd) {
    return static_cast<int>(syscall(SYS_close, fd));
}
