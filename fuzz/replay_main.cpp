// SPDX-License-Identifier: MIT
// Runs the fuzz target on saved inputs, files or directories of them, so
// the corpus is a plain test under any compiler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "task2b.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size);

namespace {

void replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg)) {
                files.push_back(entry.path());
            }
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        replay(file);
    }
    std::printf("replayed %zu inputs through the kernels:", files.size());
    for (tidy_kernel kernel : tidy_kernels_available()) {
        std::printf(" %s", tidy_kernel_name(kernel));
    }
    std::printf("\n");
    // An empty or missing corpus would otherwise pass without testing.
    return files.empty() ? 1 : 0;
}
