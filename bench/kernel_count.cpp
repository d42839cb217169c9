// SPDX-License-Identifier: MIT
// A measuring aid, not part of the tool: runs one kernel over a corpus in
// the tool's 96 KiB blocks and prints the output size. An instruction
// counter (valgrind, qemu-user) run on it, less a run with the kernel
// "none", which reads the corpus and transforms nothing, gives the
// kernel's instructions per input byte. With `list`, prints the name of
// each kernel this processor runs, a line each, so that scripts take the
// kernels from the tool's own list; with `list features`, each name and
// then the target features its loop is compiled for, GCC's names
// comma-separated, or "-" for none.
//
//   kernel_count KERNEL|none CORPUS
//   kernel_count list [features]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "task2b.h"

int main(int argc, char **argv) {
    if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "list") == 0) {
        const bool features =
            argc == 3 && std::strcmp(argv[2], "features") == 0;
        if (argc == 3 && !features) {
            std::fputs("usage: kernel_count list [features]\n", stderr);
            return 2;
        }
        for (tidy_kernel k : tidy_kernels_available()) {
            const char *f = tidy_kernel_features(k);
            if (features) {
                std::printf("%s %s\n", tidy_kernel_name(k),
                            *f != '\0' ? f : "-");
            } else {
                std::puts(tidy_kernel_name(k));
            }
        }
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: kernel_count KERNEL|none CORPUS | list [features]\n",
                   stderr);
        return 2;
    }
    const tidy_kernel *kernel = nullptr;
    for (const tidy_kernel &k : tidy_kernels_available()) {
        if (std::strcmp(tidy_kernel_name(k), argv[1]) == 0) {
            kernel = &k;
        }
    }
    const bool transform = std::strcmp(argv[1], "none") != 0;
    if (transform && kernel == nullptr) {
        std::fprintf(stderr, "kernel_count: no kernel %s here\n", argv[1]);
        return 2;
    }
    std::vector<char> corpus;
    if (std::FILE *file = std::fopen(argv[2], "rb")) {
        char chunk[65536];
        for (std::size_t got;
             (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            corpus.insert(corpus.end(), chunk, chunk + got);
        }
        std::fclose(file);
    } else {
        std::fprintf(stderr, "kernel_count: cannot read %s\n", argv[2]);
        return 1;
    }
    constexpr std::size_t block = std::size_t{96} * 1024;
    std::vector<char> out(tidy_output_bound(block) + tidy_finish_bound);
    tidy_state state;
    std::size_t total = 0;
    for (std::size_t at = 0; transform && at < corpus.size(); at += block) {
        std::size_t n = std::min(block, corpus.size() - at);
        total +=
            tidy_block_using(*kernel, state, corpus.data() + at, n, out.data());
    }
    total += transform ? tidy_finish(state, out.data()) : 0;
    std::printf("%zu\n", total);
    return 0;
}
