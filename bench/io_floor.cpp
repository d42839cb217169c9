// SPDX-License-Identifier: MIT
// A comparison point for the benchmark, not part of the tool: the tool's
// reads and writes with the transform left out, one after the other on one
// thread. It reads input_2b.txt in the tool's blocks and writes
// output_2b.txt with as many bytes as the tool's output has, spread over
// the blocks in proportion, so that its time is what the system calls
// alone cost. The tool does the same reads and writes with its transform
// between them, so what it takes over this is the transform's cost.
//
//   io_floor OUTPUT_BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "task2b.h"

namespace {

constexpr std::size_t block_size = io_block_size;

[[noreturn]] void die(const char *what) {
    std::perror(what);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fputs("usage: io_floor OUTPUT_BYTES\n", stderr);
        return 2;
    }
    const std::uint64_t output_bytes = std::strtoull(argv[1], nullptr, 10);
    int in = open("input_2b.txt", O_RDONLY);
    int out = open("output_2b.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    struct stat in_stat {};
    if (in < 0 || out < 0 || fstat(in, &in_stat) != 0) {
        die("io_floor");
    }
    const auto input_bytes = static_cast<std::uint64_t>(in_stat.st_size);
    // The output can be up to three times the input, as the tool's can.
    auto *buffer = static_cast<char *>(
        ::operator new[](3 * block_size, std::align_val_t{4096}));
    std::memset(buffer, 'x', 3 * block_size);
    std::uint64_t read_so_far = 0;
    std::uint64_t written = 0;
    for (;;) {
        ssize_t got = read(in, buffer, block_size);
        if (got < 0) {
            die("read");
        }
        if (got == 0) {
            break;
        }
        read_so_far += static_cast<std::uint64_t>(got);
        // Written so far in proportion to what has been read; exact at the
        // end, where the two counts are equal.
        double share =
            static_cast<double>(read_so_far) / static_cast<double>(input_bytes);
        auto due = static_cast<std::uint64_t>(
            static_cast<double>(output_bytes) * share);
        if (read_so_far >= input_bytes) {
            due = output_bytes;
        }
        while (written < due) {
            std::uint64_t chunk = due - written;
            if (chunk > 3 * block_size) {
                chunk = 3 * block_size;
            }
            ssize_t put = write(out, buffer, chunk);
            if (put < 0) {
                die("write");
            }
            written += static_cast<std::uint64_t>(put);
        }
    }
    if (close(out) != 0) {
        die("close");
    }
    return 0;
}
