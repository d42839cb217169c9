// SPDX-License-Identifier: MIT
// Inputs far larger than any buffer, streamed through FIFOs so no disk is
// needed: past 4 GiB, where a 32-bit count would wrap, and one line of
// hundreds of MiB. The tool's peak memory must not grow with either.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "model.h"
#include "streams.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";

constexpr std::uint64_t mib = 1 << 20;

// Streams input through both FIFOs, checks the output byte for byte against
// the tidied units, and returns the tool's peak resident memory in KiB.
long stream_through(const repeated_text &input) {
    const repeated_text expected{tidy_model(input.unit), input.copies,
                                 tidy_model(input.tail)};
    scratch_dir dir;
    make_fifo(dir / input_name);
    make_fifo(dir / output_name);
    fifo_feeder feeder(dir / input_name, input);
    fifo_reader reader(dir / output_name, expected);
    tool_options options;
    options.watch_memory = true;
    tool_process tool(dir.path(), options);
    EXPECT_EQ(feeder.finish(), input.size());
    stream_check check = reader.finish();
    expect_stream(check, expected.size());
    tool_result result = tool.finish();
    expect_succeeded(result);
    EXPECT_GT(result.peak_memory_kib, 0);
    return result.peak_memory_kib;
}

// Peak memory of a run large enough to fill every buffer, to compare with.
long baseline_rss_kib(const std::string &unit) {
    return stream_through({unit, 64 * mib / unit.size() + 1, ""});
}

void report_memory(const char *what, std::uint64_t bytes, long small_kib,
                   long large_kib) {
    std::cout << what << ": " << bytes << " bytes in, peak memory " << large_kib
              << " KiB; 64 MiB run " << small_kib << " KiB\n";
    testing::Test::RecordProperty("peak_kib", std::to_string(large_kib));
    testing::Test::RecordProperty("baseline_kib", std::to_string(small_kib));
}

// Flat means a few pages of allocator and stack noise, nowhere near the
// size of the input or of its longest line.
constexpr long flat_slack_kib = 1024;

TEST(LargeStreams, MoreThan4GiBThroughFifos) {
    // Lines of every kind, the unit ending in a newline so no chunk spans
    // two copies; its odd length moves the copies across the tool's reads.
    std::string unit = random_text(mib - 3, 11);
    unit.back() = '\n';
    const repeated_text input{unit, (4ULL << 30) / unit.size() + 2,
                              "the  last   line, without newline"};
    ASSERT_GT(input.size(), 4ULL << 30);
    long small = baseline_rss_kib(unit);
    long large = stream_through(input);
    report_memory("4 GiB", input.size(), small, large);
    EXPECT_LE(large, small + flat_slack_kib);
}

TEST(LargeStreams, LineOfHundredsOfMiBWithoutNewline) {
    // Three chunks' worth of words and space runs with no newline, so the
    // one line is cut every 999 bytes in step with the copies.
    std::string unit = random_text(std::size_t{3} * 999, 12);
    std::replace(unit.begin(), unit.end(), '\n', ' ');
    const repeated_text input{unit, std::size_t{300} * mib / unit.size(),
                              std::string(500, 'w') + "  end"};
    long small = baseline_rss_kib(unit);
    long large = stream_through(input);
    report_memory("300 MiB line", input.size(), small, large);
    EXPECT_LE(large, small + flat_slack_kib);
}

} // namespace
