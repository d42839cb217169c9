// SPDX-License-Identifier: MIT
// Linked into the static build on musl alone. A program's relocated
// read-only data (PT_GNU_RELRO: its init and fini arrays, its GOT) is made
// read-only once relocated, so that a stray write cannot redirect a call
// made through it: glibc's loader does this for a dynamic program, and
// glibc's start-up for a static PIE. musl's rcrt1.o relocates a static PIE
// but leaves that data writable. This makes it read-only, from the init
// array: by then the program is relocated, and nothing writes there again.
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// The ELF header, which the linker defines at the start of the first
// segment, address 0 of a PIE: where it lies is where the program lies.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

[[gnu::constructor]] void protect_relro() {
    const char *base = reinterpret_cast<const char *>(&__ehdr_start);
    const auto *headers =
        reinterpret_cast<const ElfW(Phdr) *>(base + __ehdr_start.e_phoff);
    // AArch64 kernels come with 4, 16 or 64 KiB pages; the program lies on
    // a page, so offsets from it are rounded as addresses would be. The
    // size comes from the auxiliary vector, which musl keeps in memory the
    // run has touched already: sysconf would read a table in a page of
    // read-only data of its own, one fault more.
    const auto page = static_cast<std::uintptr_t>(getauxval(AT_PAGESZ));
    for (unsigned i = 0; i < __ehdr_start.e_phnum; ++i) {
        if (headers[i].p_type != PT_GNU_RELRO) {
            continue;
        }
        // Whole pages only, as a loader does: the linker ends the segment
        // on a page, and a page it shares with writable data stays so.
        std::uintptr_t start = headers[i].p_vaddr & ~(page - 1);
        std::uintptr_t end =
            (headers[i].p_vaddr + headers[i].p_memsz) & ~(page - 1);
        // mprotect takes a pointer that it does not write through.
        void *pages = const_cast<char *>(base + start);
        if (end > start && mprotect(pages, end - start, PROT_READ) != 0) {
            // A loader refuses to run a program it could not protect; the
            // tool says so as it says every failure, with its one message.
            (void)write(STDOUT_FILENO, "Error\n", 6);
            _exit(1);
        }
    }
}

} // namespace
