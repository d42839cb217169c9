// SPDX-License-Identifier: MIT
// Faults part-way through a run. Each must end with "Error", status 1, and
// leave an output that is an exact prefix of the full result: the lines
// written before the fault are kept and nothing wrong is added after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "model.h"
#include "streams.h"
#include "task2b.h"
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

#ifdef TASK2B_IO_FAULT_SHIM
// The whole result and nothing else; a difference is told by its place and
// the sizes, not by printing megabytes.
testing::AssertionResult is_whole(const std::string &output,
                                  const std::string &whole) {
    testing::AssertionResult prefix = is_prefix_of(output, whole);
    if (!prefix) {
        return prefix;
    }
    if (output.size() != whole.size()) {
        return testing::AssertionFailure()
               << "output stops after " << output.size() << " of the "
               << whole.size() << " bytes of the full result";
    }
    return testing::AssertionSuccess();
}

// The environment that preloads a fault library (by default the one for
// reads, writes and closes) into the tool with the given settings, and asks
// it to report the faults it made to report_path.
std::vector<std::string> shim_env(std::vector<std::string> settings,
                                  const std::filesystem::path &report_path,
                                  const char *library = TASK2B_IO_FAULT_SHIM) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer insists on being loaded first unless told otherwise.
    settings.push_back(std::string("ASAN_OPTIONS=") +
                       (asan != nullptr ? asan : "") +
                       ":verify_asan_link_order=0");
    settings.push_back(std::string("LD_PRELOAD=") + library);
    settings.push_back("TASK2B_FAULT_REPORT=" + report_path.string());
    return settings;
}

// What the library reported: how many writes it cut short, how many it
// interrupted, how many closes it failed, how many reads it interrupted, how
// many writes the output had, how many of them it failed, and how many
// times the output was truncated.
struct shim_report {
    long long short_writes = -1;
    long long interrupted_writes = -1;
    long long failed_closes = -1;
    long long interrupted_reads = -1;
    long long writes = -1;
    long long failed_writes = -1;
    long long truncates = -1;
};

shim_report read_report(const std::filesystem::path &path) {
    shim_report report;
    std::ifstream file(path);
    std::string label;
    file >> label >> report.short_writes >> label >>
        report.interrupted_writes >> label >> report.failed_closes >> label >>
        report.interrupted_reads >> label >> report.writes >> label >>
        report.failed_writes >> label >> report.truncates;
    return report;
}
#endif

#ifndef TASK2B_IO_FAULT_SHIM
#define SKIP_WITHOUT_SHIM()                                                    \
    GTEST_SKIP() << "the tool is linked statically or run by an emulator, "    \
                    "so a preloaded library cannot reach its system calls"
#else
#define SKIP_WITHOUT_SHIM() static_cast<void>(0)
#endif

// A read that fails with EIO part-way, from a preloaded stand-in for read().
TEST(ReadFaults, ReadErrorGivesErrorAndPrefix) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    scratch_dir dir;
    const std::string input = random_text(8 << 20, 10);
    dir.write(input_name, input);
    const std::size_t fail_after[] = {0, 1, io_block_size, (5 << 20) + 3};
    for (std::size_t after : fail_after) {
        SCOPED_TRACE("read fails after " + std::to_string(after) + " bytes");
        tool_options options;
        options.env =
            shim_env({"TASK2B_READ_FAIL_AFTER=" + std::to_string(after)},
                     dir / "report");
        tool_result result = run_tool(dir.path(), options);
        expect_failed(result);
        // Exactly what the bytes read before make, less the end of the
        // chunk they leave open: neither a block dropped nor one invented.
        std::string output = dir.read(output_name);
        EXPECT_TRUE(output == tidy_model_unfinished(input.substr(0, after)))
            << "output of " << output.size() << " bytes";
    }
#endif
}

// Any write may transfer fewer bytes than asked, and any read or write may
// be interrupted by a signal before it transfers a byte: the tool must try
// again and write the rest, and the output must still be the whole result.
struct partial_io_case {
    const char *name;
    long long max_bytes;         // a write transfers at most this many; 0: all
    long long write_eintr_every; // every this many writes fail with EINTR
    long long read_eintr_every;  // every this many reads fail with EINTR
    std::size_t input_size;
};

// Named in CTest's listing by the case's name, not its bytes.
void PrintTo(const partial_io_case &c, std::ostream *os) { *os << c.name; }

class PartialIo : public testing::TestWithParam<partial_io_case> {};

TEST_P(PartialIo, StillGivesTheWholeResult) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    const partial_io_case &c = GetParam();
    scratch_dir dir;
    const std::string input = random_text(c.input_size, 11);
    dir.write(input_name, input);
    std::vector<std::string> settings;
    if (c.max_bytes > 0) {
        settings.push_back("TASK2B_WRITE_MAX_BYTES=" +
                           std::to_string(c.max_bytes));
    }
    if (c.write_eintr_every > 0) {
        settings.push_back("TASK2B_WRITE_EINTR_EVERY=" +
                           std::to_string(c.write_eintr_every));
    }
    if (c.read_eintr_every > 0) {
        settings.push_back("TASK2B_READ_EINTR_EVERY=" +
                           std::to_string(c.read_eintr_every));
    }
    tool_options options;
    options.env = shim_env(settings, dir / "report");
    tool_result result = run_tool(dir.path(), options);
    expect_succeeded(result);
    EXPECT_TRUE(is_whole(dir.read(output_name), tidy_model(input)));
    // Else the test proves nothing: the faults never reached the tool.
    shim_report report = read_report(dir / "report");
    EXPECT_EQ(report.short_writes > 0, c.max_bytes > 0);
    EXPECT_EQ(report.interrupted_writes > 0, c.write_eintr_every > 0);
    EXPECT_EQ(report.interrupted_reads > 0, c.read_eintr_every > 0);
#endif
}

// A byte a write is the slowest case, so its input is kept small; the
// larger inputs span several of the tool's 96 KiB blocks, so that reads
// after the first, and the read that finds the end, are interrupted too.
INSTANTIATE_TEST_SUITE_P(
    IoFaults, PartialIo,
    testing::Values(
        partial_io_case{"OneByteAWrite", 1, 0, 0, 5000},
        partial_io_case{"SevenBytesAWrite", 7, 0, 0, 300000},
        partial_io_case{"PageAWrite", 4096, 0, 0, 3 << 20},
        partial_io_case{"EveryOtherWriteInterrupted", 0, 2, 0, 3 << 20},
        partial_io_case{"ShortAndInterrupted", 4096, 3, 0, 1 << 20},
        partial_io_case{"EveryOtherReadInterrupted", 0, 0, 2, 3 << 20},
        partial_io_case{"ReadsAndWritesInterrupted", 0, 3, 2, 1 << 20}),
    [](const testing::TestParamInfo<partial_io_case> &p) {
        return std::string(p.param.name);
    });

// A disk that fills and then has space freed fails one write, and would
// take the next: the run must stop at the failed one. A tool that went on
// with the next block would leave the result with a hole in it, not a
// prefix of it. The first, the second and a middle write fail in turn.
TEST(WriteFaults, OneFailedWriteStopsTheRun) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    scratch_dir dir;
    const std::string input = random_text(3 << 20, 13);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    // A run without faults tells how many writes there are to choose from.
    tool_options clean;
    clean.env = shim_env({}, dir / "report");
    expect_succeeded(run_tool(dir.path(), clean));
    const long long writes = read_report(dir / "report").writes;
    ASSERT_GE(writes, 3) << "the input must span several of the tool's blocks";
    for (long long at : {1LL, 2LL, writes / 2 + 1}) {
        SCOPED_TRACE("write " + std::to_string(at) + " of " +
                     std::to_string(writes) + " fails");
        tool_options options;
        options.env = shim_env({"TASK2B_WRITE_FAIL_AT=" + std::to_string(at)},
                               dir / "report");
        tool_result result = run_tool(dir.path(), options);
        expect_failed(result);
        std::string output = dir.read(output_name);
        EXPECT_TRUE(is_prefix_of(output, expected));
        if (at > 1) {
            EXPECT_FALSE(output.empty())
                << "what the writes before the failed one wrote must stay";
        }
        shim_report report = read_report(dir / "report");
        EXPECT_EQ(report.failed_writes, 1);
        EXPECT_EQ(report.writes, at) << "writes went on after the failed one";
    }
#endif
}

// A small file's whole result, the end of its last line included, goes
// out in one write: most runs are on small files, and each system call is
// a good part of such a run. A re-run whose output already holds the
// result neither truncates nor writes it; one whose output differs does
// both, once each.
TEST(WriteFaults, SmallFileTakesOneWriteAndAnUnchangedOneNone) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    scratch_dir dir;
    const std::string input = random_text(4096, 17) + "last  line";
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    tool_options options;
    options.env = shim_env({}, dir / "report");
    struct run_case {
        const char *name;
        std::string old_output; // empty: as the run before left it
        long long writes_and_truncates[2];
    };
    std::string stale = expected;
    stale[7] ^= 1;
    const run_case runs[] = {{"new output", "", {1, 0}},
                             {"unchanged output", "", {0, 0}},
                             {"one byte differs", stale, {1, 1}}};
    for (const run_case &run : runs) {
        SCOPED_TRACE(run.name);
        if (!run.old_output.empty()) {
            dir.write(output_name, run.old_output);
        }
        expect_succeeded(run_tool(dir.path(), options));
        EXPECT_EQ(dir.read(output_name), expected);
        shim_report report = read_report(dir / "report");
        EXPECT_EQ(report.writes, run.writes_and_truncates[0]);
        EXPECT_EQ(report.truncates, run.writes_and_truncates[1]);
    }
#endif
}

// Some file systems report a lost write only when the file is closed (NFS,
// a quota that was exceeded): a close that fails after every byte was
// written must still be reported.
class FailedClose : public testing::TestWithParam<int> {};

TEST_P(FailedClose, GivesError) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    scratch_dir dir;
    const std::string input = random_text(300000, 12);
    dir.write(input_name, input);
    tool_options options;
    options.env = shim_env({"TASK2B_CLOSE_ERRNO=" + std::to_string(GetParam())},
                           dir / "report");
    tool_result result = run_tool(dir.path(), options);
    expect_failed(result);
    // Only the close failed: every byte of the result had been written.
    EXPECT_TRUE(is_whole(dir.read(output_name), tidy_model(input)));
    EXPECT_EQ(read_report(dir / "report").failed_closes, 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, FailedClose, testing::Values(EIO, EDQUOT),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(p.param == EIO ? "EIO"
                                                               : "EDQUOT");
                         });

// The tool asks for no memory at run time: with every allocation failing,
// as under a memory limit the process has reached, it still gives the whole
// result, and on a failure still its one message, not a C++ abort.
TEST(MemoryFaults, EveryAllocationRefusedChangesNothing) {
    SKIP_WITHOUT_SHIM();
#ifdef TASK2B_IO_FAULT_SHIM
    if (std::getenv("TASK2B_TOOL_WRAPPER") != nullptr) {
        GTEST_SKIP() << "the wrapper itself would be refused its memory";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime in the tool asks malloc for "
                    "memory of its own";
#endif
    scratch_dir dir;
    // Several blocks, a long line cut at 999 bytes among them.
    const std::string input =
        random_text(300000, 21) + std::string(5000, 'x') + "  tail  \n";
    dir.write(input_name, input);
    tool_options options;
    options.env = shim_env({}, dir / "report", TASK2B_ALLOC_FAULT_SHIM);
    tool_result result = run_tool(dir.path(), options);
    expect_succeeded(result);
    EXPECT_TRUE(is_whole(dir.read(output_name), tidy_model(input)));
    std::ifstream report(dir / "report");
    std::string label;
    long long allocations = -1;
    report >> label >> allocations;
    EXPECT_EQ(allocations, 0) << "the library was not loaded, or the tool "
                                 "asked for memory";

    std::filesystem::remove(dir / input_name);
    result = run_tool(dir.path(), options);
    expect_failed(result);
    EXPECT_EQ(dir.read(output_name), "");
#endif
}

} // namespace
