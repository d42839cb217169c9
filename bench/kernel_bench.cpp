// SPDX-License-Identifier: MIT
// The transform alone, in memory, through every kernel this processor runs:
//
//   kernel_bench CORPUS... [--benchmark_...]
//
// Each corpus (from make_corpus) is fed in 96 KiB blocks, each copied first
// into a staging buffer as the tool's read() does, so that the transform
// reads from cache as it does in the tool. The row "copy" does only that
// copy and a second one to the output, the floor for any kernel. The figure
// to read is bytes_per_second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "task2b.h"

namespace {

constexpr std::size_t block_size = 96 * 1024;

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

void run_blocks(benchmark::State &bench, const std::string &corpus,
                const auto &transform) {
    // Page-aligned like the tool's buffers: copies into misaligned ones
    // run far slower on some processors and would hide the kernels.
    page_buffer staging(block_size);
    page_buffer out(tidy_output_bound(block_size) + tidy_finish_bound + 4096);
    for (auto _ : bench) {
        std::size_t total = 0;
        for (std::size_t at = 0; at < corpus.size(); at += block_size) {
            std::size_t n = std::min(block_size, corpus.size() - at);
            std::memcpy(staging.data(), corpus.data() + at, n);
            total += transform(staging.data(), n, out.data() + 2048);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::DoNotOptimize(total);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                            static_cast<std::int64_t>(corpus.size()));
}

void tidy_corpus(benchmark::State &bench, tidy_kernel kernel,
                 const std::string *corpus) {
    tidy_state state;
    run_blocks(bench, *corpus, [&](const char *in, std::size_t n, char *out) {
        return tidy_block_using(kernel, state, in, n, out);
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
            ->Unit(benchmark::kMillisecond);
        for (tidy_kernel kernel : tidy_kernels_available()) {
            std::string name = base + "/" + tidy_kernel_name(kernel);
            benchmark::RegisterBenchmark(name.c_str(), tidy_corpus, kernel,
                                         &corpora[c])
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
