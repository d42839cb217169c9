// SPDX-License-Identifier: MIT
// Faults part-way through a run. Each must end with "Error", status 1, and
// leave an output that is an exact prefix of the full result: the lines
// written before the fault are kept and nothing wrong is added after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "model.h"
#include "streams.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";

testing::AssertionResult is_prefix_of(const std::string &part,
                                      const std::string &whole) {
    if (part.size() > whole.size()) {
        return testing::AssertionFailure()
               << "output has " << part.size()
               << " bytes, the full result only " << whole.size();
    }
    auto differs = std::mismatch(part.begin(), part.end(), whole.begin());
    if (differs.first != part.end()) {
        return testing::AssertionFailure()
               << "output differs from the full result at byte "
               << differs.first - part.begin() << " of " << part.size();
    }
    return testing::AssertionSuccess();
}

// A limit on the size of files the tool may write stands in for a disk that
// fills up: writes succeed up to the limit, then fail with EFBIG.
TEST(WriteFaults, FileSizeLimitGivesErrorAndPrefix) {
    scratch_dir dir;
    const std::string input = random_text(3 << 20, 7);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    const unsigned long limits[] = {0, 1, 4096, 300007, expected.size() - 1};
    for (unsigned long limit : limits) {
        if (limit < 4096 && std::getenv("TASK2B_TOOL_WRAPPER") != nullptr) {
            // A checker such as valgrind writes small files of its own
            // before the tool starts, and the limit would stop it first.
            continue;
        }
        SCOPED_TRACE("limit " + std::to_string(limit));
        tool_options options;
        options.file_size_limit = limit;
        tool_result result = run_tool(dir.path(), options);
        expect_failed(result);
        std::string output = dir.read(output_name);
        EXPECT_EQ(output.size(), limit);
        EXPECT_TRUE(is_prefix_of(output, expected));
    }
}

TEST(WriteFaults, FileSizeLimitExactlyTheResultSucceeds) {
    scratch_dir dir;
    const std::string input = random_text(1 << 20, 8);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    tool_options options;
    options.file_size_limit = expected.size();
    tool_result result = run_tool(dir.path(), options);
    expect_succeeded(result);
    EXPECT_EQ(dir.read(output_name), expected);
}

// The reader of an output FIFO closes it after some bytes; the tool's next
// write fails with EPIPE and must be reported, not kill it with SIGPIPE.
class ReaderGoesAway : public testing::TestWithParam<std::uint64_t> {};

TEST_P(ReaderGoesAway, GivesErrorAfterAPrefix) {
    scratch_dir dir;
    const std::string input = random_text(16 << 20, 9);
    dir.write(input_name, input);
    make_fifo(dir / output_name);
    fifo_reader reader(dir / output_name, {tidy_model(input), 1, ""},
                       GetParam());
    tool_process tool(dir.path(), {});
    stream_check check = reader.finish();
    tool_result result = tool.finish();
    expect_failed(result);
    expect_stream(check, GetParam());
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, ReaderGoesAway,
                         testing::Values(0, 100003),
                         [](const testing::TestParamInfo<std::uint64_t> &p) {
                             return "After" + std::to_string(p.param) + "Bytes";
                         });

// A read that fails with EIO part-way, from a preloaded stand-in for read().
TEST(ReadFaults, ReadErrorGivesErrorAndPrefix) {
#ifndef TASK2B_READ_FAULT_SHIM
    GTEST_SKIP() << "the tool is linked statically or run by an emulator, "
                    "so a preloaded library cannot reach its read()";
#else
    scratch_dir dir;
    const std::string input = random_text(8 << 20, 10);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    const char *asan = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer insists on being loaded first unless told otherwise.
    const std::string asan_options = std::string("ASAN_OPTIONS=") +
                                     (asan != nullptr ? asan : "") +
                                     ":verify_asan_link_order=0";
    const std::size_t fail_after[] = {0, 1, 262144, (5 << 20) + 3};
    for (std::size_t after : fail_after) {
        SCOPED_TRACE("read fails after " + std::to_string(after) + " bytes");
        tool_options options;
        options.env = {std::string("LD_PRELOAD=") + TASK2B_READ_FAULT_SHIM,
                       "TASK2B_READ_FAIL_AFTER=" + std::to_string(after),
                       asan_options};
        tool_result result = run_tool(dir.path(), options);
        expect_failed(result);
        std::string output = dir.read(output_name);
        EXPECT_TRUE(is_prefix_of(output, expected));
        // Nothing can come from bytes that were never read.
        EXPECT_LE(output.size(), tidy_model(input.substr(0, after)).size());
        if (after > (4 << 20)) {
            EXPECT_FALSE(output.empty())
                << "lines finished before the fault must be kept";
        }
    }
#endif
}

} // namespace
