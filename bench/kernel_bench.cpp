// SPDX-License-Identifier: MIT
// The transform alone, in memory, through every kernel this processor runs:
//
//   kernel_bench CORPUS... [--benchmark_...]
//
// Each corpus (from make_corpus) is fed in the tool's 96 KiB blocks, each
// copied first into a staging buffer as the tool's read() does, so that
// the transform reads from cache as it does in the tool. Only the
// transform is timed, not the staging copy. The row "copy" times a plain
// copy of each staged block to the output, the floor for any kernel.
//
// Rows "CORPUS/KERNEL.chain" time each wide kernel's latency form, in
// which every 64-byte block's loads wait for the previous block's output
// end: their cycles_per_block is the chain from a block's loads to its
// output length, which a core with a small window cannot hide.
//
// Figures: bytes_per_second, cycles_per_byte and cycles_per_block, from
// the processor's clock as a chain of dependent adds (one a cycle)
// measures it just before and just after each row is timed, the mean of
// the two, so that a clock that moves between rows (a shared or boosting
// processor) skews the count less; clock_hz gives it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "task2b.h"

namespace {

constexpr std::size_t block_size = io_block_size;

struct page_buffer {
    explicit page_buffer(std::size_t size)
        : bytes(static_cast<char *>(::operator new(size, alignment))) {}
    ~page_buffer() { ::operator delete(bytes, alignment); }
    page_buffer(const page_buffer &) = delete;
    page_buffer &operator=(const page_buffer &) = delete;
    char *data() const { return bytes; }

    static constexpr std::align_val_t alignment{4096};
    char *bytes;
};

using bench_clock = std::chrono::steady_clock;

// Cycles a second: the time of a long chain of adds, each waiting for the
// one before, which every processor this runs on retires at one a cycle.
double measure_clock_hz() {
    constexpr std::uint64_t adds_per_round = 1000;
    constexpr std::uint64_t rounds = 20000;
    double best = 0;
    for (int trial = 0; trial < 3; ++trial) {
        std::uint64_t value = 1;
        auto start = bench_clock::now();
        for (std::uint64_t r = 0; r < rounds; ++r) {
            // One add a cycle, which the compiler can neither fold nor
            // vectorise: each asm depends on the one before.
            for (std::uint64_t a = 0; a < adds_per_round; a += 10) {
#if defined(__x86_64__)
                asm volatile("add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                             "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                             "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                             "add %0, %0"
                             : "+r"(value));
#elif defined(__aarch64__)
                asm volatile("add %0, %0, %0\n\tadd %0, %0, %0\n\t"
                             "add %0, %0, %0\n\tadd %0, %0, %0\n\t"
                             "add %0, %0, %0\n\tadd %0, %0, %0\n\t"
                             "add %0, %0, %0\n\tadd %0, %0, %0\n\t"
                             "add %0, %0, %0\n\tadd %0, %0, %0"
                             : "+r"(value));
#else
#error "no add chain for this processor"
#endif
            }
        }
        std::chrono::duration<double> took = bench_clock::now() - start;
        benchmark::DoNotOptimize(value);
        best = std::max(best, static_cast<double>(adds_per_round * rounds) /
                                  took.count());
    }
    return best;
}

// Times transform over every staged block of the corpus, leaving out the
// staging copy, and reports the rate and the cycles a byte.
void run_blocks(benchmark::State &bench, const std::string &corpus,
                const auto &transform) {
    // Page-aligned like the tool's buffers: copies into misaligned ones
    // run far slower on some processors and would hide the kernels.
    page_buffer staging(block_size);
    page_buffer out(tidy_output_bound(block_size) + tidy_finish_bound);
    const double clock_before = measure_clock_hz();
    double seconds = 0;
    for (auto _ : bench) {
        std::size_t total = 0;
        bench_clock::duration took{};
        for (std::size_t at = 0; at < corpus.size(); at += block_size) {
            std::size_t n = std::min(block_size, corpus.size() - at);
            std::memcpy(staging.data(), corpus.data() + at, n);
            benchmark::ClobberMemory();
            auto start = bench_clock::now();
            total += transform(staging.data(), n, out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            took += bench_clock::now() - start;
        }
        benchmark::DoNotOptimize(total);
        double took_seconds = std::chrono::duration<double>(took).count();
        bench.SetIterationTime(took_seconds);
        seconds += took_seconds;
    }
    auto bytes = static_cast<double>(bench.iterations()) *
                 static_cast<double>(corpus.size());
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double clock_hz = (clock_before + measure_clock_hz()) / 2;
    bench.counters["cycles_per_byte"] = seconds * clock_hz / bytes;
    bench.counters["cycles_per_block"] = seconds * clock_hz / bytes * 64;
    bench.counters["clock_hz"] = clock_hz;
}

void tidy_corpus(benchmark::State &bench, tidy_kernel kernel,
                 const std::string *corpus) {
    tidy_state state;
    run_blocks(bench, *corpus, [&](const char *in, std::size_t n, char *out) {
        return tidy_block_using(kernel, state, in, n, out);
    });
}

// The latency form: a block starts when the previous block's output end
// is known, so that its time is that chain's, read in cycles a block.
void chain_corpus(benchmark::State &bench, tidy_kernel kernel,
                  const std::string *corpus) {
    static volatile std::uintptr_t zero = 0;
    tidy_state state;
    run_blocks(bench, *corpus, [&](const char *in, std::size_t n, char *out) {
        return tidy_block_chained(kernel, state, in, n, out, zero);
    });
}

void copy_corpus(benchmark::State &bench, const std::string *corpus) {
    run_blocks(bench, *corpus, [](const char *in, std::size_t n, char *out) {
        std::memcpy(out, in, n);
        return n;
    });
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> names;
    std::vector<std::string> corpora;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "kernel_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        names.emplace_back(argv[i]);
        corpora.emplace_back(std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>());
    }
    if (corpora.empty()) {
        std::fputs("usage: kernel_bench CORPUS... [--benchmark_...]\n", stderr);
        return 2;
    }
    for (std::size_t c = 0; c < corpora.size(); ++c) {
        std::string base = names[c].substr(names[c].rfind('/') + 1);
        benchmark::RegisterBenchmark((base + "/copy").c_str(), copy_corpus,
                                     &corpora[c])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (tidy_kernel kernel : tidy_kernels_available()) {
            std::string name = base + "/" + tidy_kernel_name(kernel);
            benchmark::RegisterBenchmark(name.c_str(), tidy_corpus, kernel,
                                         &corpora[c])
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (tidy_kernel kernel : tidy_kernels_available()) {
            if (kernel == tidy_kernel::portable) {
                continue;
            }
            std::string name = base + "/" + tidy_kernel_name(kernel) + ".chain";
            benchmark::RegisterBenchmark(name.c_str(), chain_corpus, kernel,
                                         &corpora[c])
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
