// SPDX-License-Identifier: MIT
// The tidying transform, as a streaming function over byte blocks.
//
// The rules are byte-exact: the input is cut into chunks that end after a
// newline or after 999 bytes, whichever comes first; each chunk is written
// as its space-separated words, every word followed by one space, and then
// one newline. Only the space (0x20) separates words.
//
// The state carries everything one block needs from the one before it, so
// the input may be split anywhere and the output is the same.
#ifndef TASK2B_H
#define TASK2B_H

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes per chunk, the newline that ends a chunk counted.
inline constexpr std::size_t chunk_limit = 999;

// The tool reads, tidies and writes its input in blocks of this size,
// whatever the input's size or its lines' lengths; why 96 KiB is in
// doc/performance.md.
inline constexpr std::size_t io_block_size = std::size_t{96} * 1024;

struct tidy_state {
    std::size_t column = 0; // bytes of the current chunk already consumed
    bool in_word = false;   // the last byte consumed was a word byte
};

// The most bytes past its output that a kernel's stores may reach; each
// kernel's own figure is checked against it where the kernel is compiled.
inline constexpr std::size_t tidy_output_overreach = 64;

// The most bytes that n bytes of input make tidy_block write. Each byte is
// written once; at most every other one brings a space before it (a newline
// after a word byte); n bytes reach at most n / chunk_limit + 1 cuts, each
// ending its chunk with a space and a newline; and a kernel's stores may
// reach tidy_output_overreach bytes past its output.
constexpr std::size_t tidy_output_bound(std::size_t n) {
    return n + (n + 1) / 2 + 2 * (n / chunk_limit + 1) + tidy_output_overreach;
}

// The most that tidy_finish writes.
inline constexpr std::size_t tidy_finish_bound = 2;

// Transforms n bytes, writing at most tidy_output_bound(n) bytes to out,
// which must not overlap in[0..n) (a kernel may read its input after
// writing output). Returns the number of bytes written. Uses the fastest
// kernel this processor can run.
std::size_t tidy_block(tidy_state &state, const char *in, std::size_t n,
                       char *out);

// The ways of computing tidy_block, each listed once, fastest last: the
// enum, the names for reports, the detection and the dispatch are all made
// from this list. Every kernel gives the same bytes and leaves the same
// state; tests run each one this processor supports.
//   portable  byte at a time, the reference for the others
//   word      64-byte blocks, found with 8-byte word arithmetic
//   ssse3     x86-64 with SSSE3: 16-byte compares, a pshufb a group
//   avx2      x86-64 with AVX2, BMI, LZCNT, POPCNT: 32-byte compares, pshufb
//   avx512    x86-64 with AVX-512 VBMI2: a byte compress a half block
//   neon      AArch64: NEON compares, a tbx a group
#define TASK2B_KERNELS(kernel)                                                 \
    kernel(portable) kernel(word) kernel(ssse3) kernel(avx2) kernel(avx512)    \
        kernel(neon)

enum class tidy_kernel {
#define TASK2B_ENUM(name) name,
    TASK2B_KERNELS(TASK2B_ENUM)
#undef TASK2B_ENUM
};

// The kernels this processor can run, fastest last. The first call asks
// the processor (CPUID on x86-64); the tool makes it only for an input
// large enough to pay for that.
std::span<const tidy_kernel> tidy_kernels_available();

// A short name for test and benchmark reports.
const char *tidy_kernel_name(tidy_kernel kernel);

// tidy_block with a chosen kernel, which must be one of the available
// ones; a kernel not built for this processor falls back to portable.
std::size_t tidy_block_using(tidy_kernel kernel, tidy_state &state,
                             const char *in, std::size_t n, char *out);

#if defined(TASK2B_LATENCY_FORMS)
// For the benchmarks alone: tidy_block_using with each 64-byte block
// starting only once the previous block's output end is known, by way of
// zero, which must be 0. The time a block then takes is the latency of
// the kernel's chain from a block's loads to its output length.
std::size_t tidy_block_chained(tidy_kernel kernel, tidy_state &state,
                               const char *in, std::size_t n, char *out,
                               std::uintptr_t zero);
#endif

// Ends a chunk left open at the end of the input.
std::size_t tidy_finish(tidy_state &state, char *out);

// Rewrites the file at input_path into the file at output_path. Returns
// only on success; on any failure prints "Error" and exits with status 1.
void remove_extra_spaces(const char *input_path, const char *output_path);

#endif
