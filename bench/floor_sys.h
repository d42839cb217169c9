// SPDX-License-Identifier: MIT
// The system calls of the floor programs (floor_exit.cpp,
// floor_start.cpp), made with no C library: raw syscalls through inline
// assembly, for x86-64 and AArch64 alike, and the entry point that calls
// floor_main(sp) with the stack as the kernel left it. Built static,
// -nostdlib, so that a run costs the kernel's start and these calls alone.
#ifndef FLOOR_SYS_H
#define FLOOR_SYS_H

namespace floor_sys {

using word = long;

// Each call the floor programs make: its number on x86-64, then on
// AArch64 (0 where that architecture has no such call).
#define FLOOR_SYSCALLS(call)                                                   \
    call(read, 0, 63) call(write, 1, 64) call(close, 3, 57) call(fstat, 5, 80) \
        call(mprotect, 10, 226) call(rt_sigaction, 13, 134)                    \
            call(rt_sigreturn, 15, 0) call(arch_prctl, 158, 0)                 \
                call(set_tid_address, 218, 96) call(exit_group, 231, 94)       \
                    call(openat, 257, 56) call(utimensat, 280, 88)

#if defined(__x86_64__)
#define FLOOR_NUMBER(name, x86_64, aarch64) sys_##name = x86_64,
inline constexpr word o_largefile = 0100000;
#elif defined(__aarch64__)
#define FLOOR_NUMBER(name, x86_64, aarch64) sys_##name = aarch64,
inline constexpr word o_largefile = 0400000;
#else
#error "the floor programs are written for x86-64 and AArch64"
#endif
enum number : word { FLOOR_SYSCALLS(FLOOR_NUMBER) };
#undef FLOOR_NUMBER

// System call N with up to four arguments; its result, or -errno.
inline word call(word n, word a = 0, word b = 0, word c = 0, word d = 0) {
#if defined(__x86_64__)
    register word r10 __asm__("r10") = d;
    word ret = 0;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return ret;
#else
    register word x8 __asm__("x8") = n;
    register word x0 __asm__("x0") = a;
    register word x1 __asm__("x1") = b;
    register word x2 __asm__("x2") = c;
    register word x3 __asm__("x3") = d;
    __asm__ volatile("svc 0"
                     : "+r"(x0)
                     : "r"(x8), "r"(x1), "r"(x2), "r"(x3)
                     : "memory");
    return x0;
#endif
}

[[noreturn]] inline void exit_group(word status) {
    for (;;) {
        call(sys_exit_group, status);
    }
}

} // namespace floor_sys

// The kernel starts a program at _start with the stack holding argc,
// argv and the environment; floor_main gets a pointer to argc.
extern "C" [[noreturn]] void floor_main(long *sp);

#if defined(__x86_64__)
__asm__(".text\n.global _start\n_start:\n"
        "  xor %ebp, %ebp\n  mov %rsp, %rdi\n  and $-16, %rsp\n"
        "  call floor_main\n  hlt\n");
#else
__asm__(".text\n.global _start\n_start:\n"
        "  mov x29, #0\n  mov x30, #0\n  mov x0, sp\n"
        "  bl floor_main\n  brk #0\n");
#endif

#endif
