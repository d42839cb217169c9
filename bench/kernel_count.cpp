// SPDX-License-Identifier: MIT
// A measuring aid, not part of the tool: runs one kernel over a corpus in
// the tool's blocks (io_block_size) and prints the output size. An
// instruction counter (valgrind, qemu-user) run on it, less a run with the
// kernel "none", which reads the corpus and transforms nothing, gives the
// kernel's instructions per input byte.
//
// With `list`, prints each kernel this processor runs, fastest last, a
// line each; with `list all`, every kernel of the tool's list, whatever
// this processor runs. The bench takes its kernels from here alone
// (benchlib/catalog.py), each line
//   NAME DISPLAY ARCH SHUFFLE PER_BLOCK MODELS
// its name in the tool, its name in the documents, the architecture it
// runs on (x86, arm or any), the shuffle instruction that marks its block
// loop for llvm-mca and how many of them a 64-byte block takes (- and 0
// for a kernel not modelled), and the llvm-mca -mcpu models of processors
// that run it, comma-separated (- for none).
//
//   kernel_count KERNEL|none CORPUS
//   kernel_count list [all]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "task2b.h"

namespace {

// What the bench knows of a kernel beyond the tool's list, by its name: a
// kernel the tool lists that has no line here makes `list` fail.
struct kernel_facts {
    const char *name;
    const char *display;
    const char *arch;
    const char *shuffle;
    int per_block;
    const char *models;
};

constexpr const char *x86_models = "znver3,znver5,skylake,icelake-server";
constexpr kernel_facts facts[] = {
    {"portable", "portable", "any", "-", 0, "-"},
    {"word", "word", "any", "-", 0, "-"},
    {"ssse3", "SSSE3", "x86", "pshufb", 8, x86_models},
    {"avx2", "AVX2", "x86", "vpshufb", 8, x86_models},
    {"avx512", "AVX-512", "x86", "vpcompressb", 2,
     "icelake-server,znver4,znver5"},
    // Not Cortex-A76, whose figures llvm-mca-19 gives the same as A72's.
    {"neon", "NEON", "arm", "tbx", 8,
     "neoverse-n1,neoverse-n2,neoverse-v1,neoverse-v2,cortex-a72,"
     "cortex-a55,apple-m1"},
};

bool print_kernel(tidy_kernel kernel) {
    const char *name = tidy_kernel_name(kernel);
    for (const kernel_facts &f : facts) {
        if (std::strcmp(f.name, name) == 0) {
            std::printf("%s %s %s %s %d %s\n", f.name, f.display, f.arch,
                        f.shuffle, f.per_block, f.models);
            return true;
        }
    }
    std::fprintf(stderr, "kernel_count: no facts for the kernel %s\n", name);
    return false;
}

constexpr tidy_kernel every_kernel[] = {
#define TASK2B_EVERY(name) tidy_kernel::name,
    TASK2B_KERNELS(TASK2B_EVERY)
#undef TASK2B_EVERY
};

int list(bool all) {
    bool ok = true;
    if (all) {
        for (tidy_kernel k : every_kernel) {
            ok = print_kernel(k) && ok;
        }
    } else {
        for (tidy_kernel k : tidy_kernels_available()) {
            ok = print_kernel(k) && ok;
        }
    }
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "list") == 0) {
        if (argc == 2 || (argc == 3 && std::strcmp(argv[2], "all") == 0)) {
            return list(argc == 3);
        }
    }
    if (argc != 3) {
        std::fputs("usage: kernel_count KERNEL|none CORPUS | list [all]\n",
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
    constexpr std::size_t block = io_block_size;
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
