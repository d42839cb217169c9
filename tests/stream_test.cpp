// SPDX-License-Identifier: MIT
// The tool between other programs: "input_2b.txt" a FIFO that a producer
// writes, "output_2b.txt" a FIFO that a consumer reads, or both. A FIFO
// delivers the input in whatever pieces the producer wrote, so every read
// may end anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "model.h"
#include "streams.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";

struct stream_case {
    const char *name;
    bool input_fifo;
    bool output_fifo;
    std::size_t size;
    std::size_t piece; // bytes per write of the producer
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class Streams : public testing::TestWithParam<stream_case> {};

TEST_P(Streams, MatchModel) {
    const stream_case &c = GetParam();
    scratch_dir dir;
    const std::string input = random_text(c.size, c.size + c.piece);
    const repeated_text expected{tidy_model(input), 1, ""};
    std::optional<fifo_feeder> feeder;
    std::optional<fifo_reader> reader;
    if (c.input_fifo) {
        make_fifo(dir / input_name);
        feeder.emplace(dir / input_name, repeated_text{input, 1, ""}, c.piece);
    } else {
        dir.write(input_name, input);
    }
    if (c.output_fifo) {
        make_fifo(dir / output_name);
        reader.emplace(dir / output_name, expected);
    }
    tool_process tool(dir.path(), {});
    if (feeder) {
        EXPECT_EQ(feeder->finish(), input.size());
    }
    if (reader) {
        stream_check check = reader->finish();
        expect_stream(check, expected.size());
    }
    tool_result result = tool.finish();
    expect_succeeded(result);
    if (!c.output_fifo) {
        EXPECT_EQ(dir.read(output_name), expected.unit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Streams,
    testing::Values(
        stream_case{"InputFifoInOddPieces", true, false, 3 << 20, 777},
        stream_case{"InputFifoOneBytePieces", true, false, 20000, 1},
        stream_case{"InputFifoClosedAtOnce", true, false, 0, 1},
        stream_case{"OutputFifo", false, true, 3 << 20, 0},
        stream_case{"BothFifos", true, true, 5 << 20, 65537}),
    [](const testing::TestParamInfo<stream_case> &info) {
        return std::string(info.param.name);
    });

// The tool is one thread from start to end: while it waits for the writer
// of an input FIFO, while it waits for each piece, and while it tidies and
// writes them.
TEST(Tool, OneThreadThroughout) {
    if (tool_is_emulated()) {
        GTEST_SKIP() << "the emulator runs threads of its own";
    }
    scratch_dir dir;
    const std::string input = random_text(6 << 20, 14);
    make_fifo(dir / input_name);
    tool_options options;
    options.watch_memory = true;
    tool_process tool(dir.path(), options);
    // Blocked opening the FIFO, with no writer yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fifo_feeder feeder(dir / input_name, repeated_text{input, 1, ""}, 4096);
    EXPECT_EQ(feeder.finish(), input.size());
    tool_result result = tool.finish();
    expect_succeeded(result);
    EXPECT_EQ(dir.read(output_name), tidy_model(input));
    EXPECT_EQ(result.peak_threads, 1);
}

} // namespace
