// SPDX-License-Identifier: MIT
// A comparison point for the start, not part of the tool: the static
// tool's system calls in its order (as strace -f shows them on the static
// musl build), with no C library and no transform, so that what the tool
// takes over it is its own start-up work and its transform. Before main:
// arch_prctl (x86-64), set_tid_address, mprotect of its relocated
// read-only page; then two rt_sigaction (SIGPIPE and SIGXFSZ ignored),
// openat and fstat of the input, then of the output, reads of a block
// until one returns 0; on an empty input utimensat of the output, on any
// other one write of the output; close of both; exit_group. Its output is
// the bytes read, or OUTPUT_BYTES of them when given (the tool's output
// size, at most a block).
//
//   floor_start [OUTPUT_BYTES]
#include "floor_sys.h"
#include "task2b.h"

namespace {

using namespace floor_sys;

// The kernel's values, the same on both architectures.
enum : word {
    at_fdcwd = -100,
    o_wronly = 01,
    o_creat = 0100,
    o_cloexec = 02000000,
    prot_read = 1,
    sig_ign = 1,
    sigpipe = 13,
    sigxfsz = 25,
    sa_restart = 0x10000000,
};

struct kernel_sigaction {
    word handler;
    word flags;
    word restorer;
    unsigned long mask;
};

// The tool's start makes its relocated read-only data read-only; this
// page stands for it.
alignas(4096) char relro_page[4096];
#if defined(__x86_64__)
// The thread pointer musl sets before main, to a block of its own.
alignas(64) char thread_area[64];
#endif
int tid;
alignas(4096) char buffer[io_block_size];

word decimal(const char *text) {
    word n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + (*text - '0');
    }
    return n;
}

template <typename T> word arg(T *pointer) {
    return reinterpret_cast<word>(pointer);
}

} // namespace

#if defined(__x86_64__)
// The return from a signal handler that musl names in its sigaction.
extern "C" void floor_restore();
__asm__(".text\nfloor_restore:\n  mov $15, %eax\n  syscall\n");
#endif

extern "C" [[noreturn]] void floor_main(long *sp) {
    const long argc = sp[0];
    char **argv = reinterpret_cast<char **>(sp + 1);
#if defined(__x86_64__)
    call(sys_arch_prctl, word{0x1002} /* ARCH_SET_FS */, arg(thread_area));
    // SA_RESTORER, with the return that musl gives.
    const kernel_sigaction ignore{sig_ign, sa_restart | 0x04000000,
                                  arg(&floor_restore), 0};
#else
    const kernel_sigaction ignore{sig_ign, sa_restart, 0, 0};
#endif
    call(sys_set_tid_address, arg(&tid));
    call(sys_mprotect, arg(relro_page), sizeof relro_page, prot_read);
    kernel_sigaction old{};
    call(sys_rt_sigaction, sigpipe, arg(&ignore), arg(&old), 8);
    call(sys_rt_sigaction, sigxfsz, arg(&ignore), arg(&old), 8);
    alignas(16) char status[256];
    const word in = call(sys_openat, at_fdcwd, arg("input_2b.txt"),
                         o_largefile | o_cloexec);
    call(sys_fstat, in, arg(status));
    const word out = call(sys_openat, at_fdcwd, arg("output_2b.txt"),
                          o_wronly | o_creat | o_largefile | o_cloexec, 0666);
    call(sys_fstat, out, arg(status));
    if (in < 0 || out < 0) {
        exit_group(1);
    }
    word total = 0;
    for (;;) {
        const word got = call(sys_read, in, arg(buffer), sizeof buffer);
        if (got < 0) {
            exit_group(1);
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    if (total == 0) {
        call(sys_utimensat, out, 0, 0, 0);
    } else {
        word size = argc > 1 ? decimal(argv[1]) : total;
        size = size < word{sizeof buffer} ? size : word{sizeof buffer};
        if (call(sys_write, out, arg(buffer), size) != size) {
            exit_group(1);
        }
    }
    call(sys_close, in);
    call(sys_close, out);
    exit_group(0);
}
