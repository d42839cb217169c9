// SPDX-License-Identifier: MIT
// Runs over an output that is already there, and runs started without the
// standard descriptors: what is left of an earlier output, and where the
// tool's files and its message go.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "model.h"
#include "streams.h"
#include "task2b.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";

struct stat stat_of(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Inputs for re-runs: empty, small, one block whose result is larger than
// a block (a line of one letter a line), and many blocks.
std::vector<std::string> rerun_inputs() {
    std::string letters;
    for (std::size_t i = 0; i < io_block_size / 2; ++i) {
        letters += "x\n";
    }
    return {"", random_text(4096, 41), letters, random_text(1 << 20, 43)};
}

// A re-run over unchanged input leaves the output's content and inode as
// they were, and only moves its times on, whatever its size. A file-size
// limit below the result shows that nothing is written.
TEST(Rerun, UnchangedOutputIsOnlyTouched) {
    for (const std::string &input : rerun_inputs()) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        scratch_dir dir;
        dir.write(input_name, input);
        expect_succeeded(run_tool(dir.path()));
        const struct stat before = stat_of(dir / output_name);
        const auto old_time =
            fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(dir / output_name, old_time);

        tool_options options;
        options.limits = {{RLIMIT_FSIZE, 4096}};
        expect_succeeded(run_tool(dir.path(), options));
        EXPECT_TRUE(dir.read(output_name) == tidy_model(input));
        EXPECT_EQ(stat_of(dir / output_name).st_ino, before.st_ino);
        EXPECT_GT(fs::last_write_time(dir / output_name), old_time);
    }
}

// Every stale output ends as exactly the new result, whatever it held:
// one byte off, longer, shorter, or a sparse file of the right length,
// whose holes read as NUL bytes. One the tool may write but not read
// cannot be compared, and is written as any changed output is.
enum class stale {
    one_byte_off,
    last_byte_off,
    longer,
    shorter,
    holes,
    holes_4k
};

std::string stale_output(stale kind, const std::string &result) {
    std::string s = result;
    switch (kind) {
    case stale::one_byte_off:
        s[s.size() / 2] ^= 1;
        break;
    case stale::last_byte_off:
        s.back() = 'x';
        break;
    case stale::longer:
        s += "more \n";
        break;
    case stale::shorter:
        s.resize(s.size() - 3);
        break;
    case stale::holes:
        s.assign(s.size(), '\0');
        break;
    case stale::holes_4k:
        s.assign(4096, '\0');
        break;
    }
    return s;
}

struct stale_case {
    const char *name;
    stale kind;
    bool write_only;
};

void PrintTo(const stale_case &c, std::ostream *os) { *os << c.name; }

class StaleOutput : public testing::TestWithParam<stale_case> {};

TEST_P(StaleOutput, EndsAsTheNewResult) {
    for (const std::string &input : rerun_inputs()) {
        if (input.empty()) {
            continue; // has no byte to change
        }
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        scratch_dir dir;
        const std::string expected = tidy_model(input);
        dir.write(input_name, input);
        dir.write(output_name, stale_output(GetParam().kind, expected));
        tool_options options;
        if (GetParam().write_only) {
            // Run as nobody, since root may read any file.
            fs::permissions(dir / output_name, fs::perms::owner_write |
                                                   fs::perms::group_write |
                                                   fs::perms::others_write);
            fs::permissions(dir / input_name, fs::perms::all);
            options.unprivileged = true;
        }
        expect_succeeded(run_tool(dir.path(), options));
        fs::permissions(dir / output_name, fs::perms::owner_read,
                        fs::perm_options::add);
        EXPECT_TRUE(dir.read(output_name) == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rerun, StaleOutput,
    testing::Values(stale_case{"OneByteDiffers", stale::one_byte_off, false},
                    stale_case{"LastByteDiffers", stale::last_byte_off, false},
                    stale_case{"Longer", stale::longer, false},
                    stale_case{"Shorter", stale::shorter, false},
                    stale_case{"SparseOfTheRightLength", stale::holes, false},
                    stale_case{"SparseOfAnotherLength", stale::holes_4k, false},
                    stale_case{"WriteOnlyOneByteDiffers", stale::one_byte_off,
                               true}),
    [](const testing::TestParamInfo<stale_case> &p) {
        return std::string(p.param.name);
    });

// A real sparse file, made by extending an empty one: it has a size and no
// blocks, and must not be taken for an empty output.
TEST(Rerun, SparseOutputWithoutBlocksIsReplaced) {
    scratch_dir dir;
    dir.write(input_name, "a  b\n");
    dir.write(output_name, "");
    fs::resize_file(dir / output_name, 4096);
    expect_succeeded(run_tool(dir.path()));
    EXPECT_EQ(dir.read(output_name), "a b \n");
}

// Started with standard descriptors closed, as by cron or a daemon, the
// tool's files must not take them: its message would go into a file. With
// standard output closed, the message goes nowhere and the status says it.
struct closed_case {
    const char *name;
    std::vector<int> closed;
    bool input_present;
    bool output_linked_to_input;
    int status;
};

void PrintTo(const closed_case &c, std::ostream *os) { *os << c.name; }

class ClosedStandardDescriptors : public testing::TestWithParam<closed_case> {};

TEST_P(ClosedStandardDescriptors, KeepTheFilesApart) {
    const closed_case &c = GetParam();
    scratch_dir dir;
    const std::string input = "keep   me\n";
    if (c.input_present) {
        dir.write(input_name, input);
    }
    if (c.output_linked_to_input) {
        fs::create_hard_link(dir / input_name, dir / output_name);
    } else {
        dir.write(output_name, "stale\n");
    }
    tool_options options;
    options.closed_fds = c.closed;
    tool_result result = run_tool(dir.path(), options);
    EXPECT_EQ(result.status, c.status);
    const bool stdout_open =
        std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
    EXPECT_EQ(result.stdout_text,
              c.status != 0 && stdout_open ? "Error\n" : "");
    if (c.output_linked_to_input) {
        EXPECT_EQ(dir.read(input_name), input);
    } else {
        EXPECT_EQ(dir.read(output_name), c.input_present ? "keep me \n" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rerun, ClosedStandardDescriptors,
    testing::Values(
        closed_case{"AllClosedRun", {0, 1, 2}, true, false, 0},
        closed_case{"StdoutClosedInputMissing", {1}, false, false, 1},
        closed_case{"AllClosedInputMissing", {0, 1, 2}, false, false, 1},
        closed_case{"StdinClosedInputMissing", {0}, false, false, 1},
        closed_case{"StdinStdoutClosedLinkedOutput", {0, 1}, true, true, 1},
        closed_case{"StdoutClosedLinkedOutput", {1}, true, true, 1}),
    [](const testing::TestParamInfo<closed_case> &p) {
        return std::string(p.param.name);
    });

} // namespace
