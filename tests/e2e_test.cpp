// SPDX-License-Identifier: MIT
// The built tool run end to end in scratch directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";

std::string repeat(std::size_t count, char c) { return std::string(count, c); }

std::string repeat(std::size_t count, const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// Runs the tool on input and expects success with output as its result.
void expect_tidied(const std::string &input, const std::string &expected) {
    scratch_dir dir;
    dir.write(input_name, input);
    tool_result result = run_tool(dir.path());
    expect_succeeded(result);
    EXPECT_EQ(dir.read(output_name), expected);
    EXPECT_EQ(dir.read(input_name), input) << "input must not change";
}

struct tidy_case {
    const char *name;
    std::string input;
    std::string expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const tidy_case &c, std::ostream *os) { *os << c.name; }

class TidyCases : public testing::TestWithParam<tidy_case> {};

TEST_P(TidyCases, MatchExpectedOutput) {
    expect_tidied(GetParam().input, GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Tool, TidyCases,
    testing::Values(
        tidy_case{"Empty", "", ""},
        tidy_case{"Squeeze", "hello   world\n", "hello world \n"},
        tidy_case{"LeadingAndTrailing", "   lead and trail   \n",
                  "lead and trail \n"},
        tidy_case{"BlankAndAllSpaceLines", "\n   \n\n", "\n\n\n"},
        tidy_case{"NoFinalNewline", "a  b", "a b \n"},
        tidy_case{"OnlySpacesNoNewline", "   ", "\n"},
        tidy_case{"TabsAreWordBytes", "a\t\tb \t \n", "a\t\tb \t \n"},
        tidy_case{"CarriageReturnKept", "one  two\r\n", "one two\r \n"},
        tidy_case{"FormFeedKept", "\f  x\v\n", "\f x\v \n"},
        tidy_case{"NulIsAWordByte", "a\0b  \0 c\n"s, "a\0b \0 c \n"s},
        tidy_case{"HighBytesKept", "caf\xc3\xa9   \xff\x80\n",
                  "caf\xc3\xa9 \xff\x80 \n"},
        // Bytes one bit from a space or a newline are word bytes: 0xa0 ends
        // UTF-8 "à" and the no-break space, 0x8a ends "Ŋ". Repeated past a
        // few of the kernels' 64-byte blocks, so that the tool's vector
        // kernel sees them, not only its byte loop for a short tail.
        tidy_case{"Utf8NearSpaceAndNewlineBytesKept",
                  repeat(8, "voil\xc3\xa0  tout\xc2\xa0\xc2\xa0"
                            "fini  \xc5\x8a\xc5\x8a   \xc5\x8a\n"
                            "  \xc2\xa0  caf\xc3\xa9\n"),
                  repeat(8, "voil\xc3\xa0 tout\xc2\xa0\xc2\xa0"
                            "fini \xc5\x8a\xc5\x8a \xc5\x8a \n"
                            "\xc2\xa0 caf\xc3\xa9 \n")},
        tidy_case{"AsciiNearSpaceAndNewlineBytesKept",
                  repeat(8, "say  hi!  0*0  $\t\b\x1a\v  x\0y\x02  "
                            "( \"`J\x0e\n"s),
                  repeat(8, "say hi! 0*0 $\t\b\x1a\v x\0y\x02 ( "
                            "\"`J\x0e \n"s)},
        tidy_case{"Line998IsOneChunk", repeat(998, 'x') + "\n",
                  repeat(998, 'x') + " \n"},
        tidy_case{"Line999GivesEmptySecondLine", repeat(999, 'x') + "\n",
                  repeat(999, 'x') + " \n\n"},
        tidy_case{"Line1998GivesThreeLines", repeat(1998, 'x') + "\n",
                  repeat(999, 'x') + " \n" + repeat(999, 'x') + " \n\n"},
        tidy_case{"WordCutAt999", repeat(995, 'a') + " bcdefg  h\n",
                  repeat(995, 'a') + " bcd \nefg h \n"},
        tidy_case{"SpaceAt999thByte", repeat(998, 'a') + " b\n",
                  repeat(998, 'a') + " \nb \n"},
        tidy_case{"CutInsideSpaceRun", "a"s + repeat(1500, ' ') + "b\n",
                  "a \nb \n"},
        tidy_case{"NulCountsTowardTheCut", repeat(998, '\0') + "ab\n",
                  repeat(998, '\0') + "a \nb \n"},
        tidy_case{"LongLineWithoutNewline", repeat(2000, 'y'),
                  repeat(999, 'y') + " \n" + repeat(999, 'y') + " \nyy \n"}),
    [](const testing::TestParamInfo<tidy_case> &info) {
        return std::string(info.param.name);
    });

// The files as a case leaves them before the run, what the run must do,
// and what each file named must hold after it.
struct files_case {
    const char *name;
    void (*arrange)(const scratch_dir &dir);
    bool succeeds;
    std::vector<std::pair<const char *, std::string>> after;
    // Run as a user that the permissions bind, not as root.
    bool unprivileged = false;
};

void PrintTo(const files_case &c, std::ostream *os) { *os << c.name; }

class FilesCases : public testing::TestWithParam<files_case> {};

TEST_P(FilesCases, RunAsExpected) {
    const files_case &c = GetParam();
    scratch_dir dir;
    c.arrange(dir);
    tool_options options;
    options.unprivileged = c.unprivileged;
    tool_result result = run_tool(dir.path(), options);
    if (c.succeeds) {
        expect_succeeded(result);
    } else {
        expect_failed(result);
    }
    for (const auto &[name, content] : c.after) {
        EXPECT_EQ(dir.read(name), content) << name;
    }
}

const char *const precious = "precious   text\n";

// An output that is the input under another name must be refused before
// it is emptied: the user's text is the only copy.
INSTANTIATE_TEST_SUITE_P(
    ToolErrors, FilesCases,
    testing::Values(
        files_case{"MissingInputEmptiesEarlierOutput",
                   [](const scratch_dir &dir) {
                       dir.write(output_name, "stale result\n");
                   },
                   false,
                   {{output_name, ""}}},
        files_case{"MissingInputCreatesEmptyOutput",
                   [](const scratch_dir &) {},
                   false,
                   {{output_name, ""}}},
        files_case{"OutputIsDirectory",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, "keep  me\n");
                       fs::create_directory(dir / output_name);
                   },
                   false,
                   {{input_name, "keep  me\n"}}},
        files_case{"InputMissingAndOutputIsDirectoryGivesOneMessage",
                   [](const scratch_dir &dir) {
                       fs::create_directory(dir / output_name);
                   },
                   false,
                   {}},
        files_case{"OutputInMissingDirectoryThroughDanglingLink",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, "a\n");
                       fs::create_symlink("no/such/dir/file",
                                          dir / output_name);
                   },
                   false,
                   {}},
        files_case{"OutputHardLinkedToInputLeftIntact",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, precious);
                       fs::create_hard_link(dir / input_name,
                                            dir / output_name);
                   },
                   false,
                   {{input_name, precious}}},
        files_case{"OutputSymlinkedToInputLeftIntact",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, precious);
                       fs::create_symlink(input_name, dir / output_name);
                   },
                   false,
                   {{input_name, precious}}},
        files_case{"InputSymlinkedToOutputLeftIntact",
                   [](const scratch_dir &dir) {
                       dir.write(output_name, precious);
                       fs::create_symlink(output_name, dir / input_name);
                   },
                   false,
                   {{output_name, precious}}},
        // A write-only input cannot be opened for reading, but its link
        // can be opened for writing: it must still not be emptied.
        files_case{"UnreadableInputLinkedAsOutputLeftIntact",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, precious);
                       fs::permissions(dir / input_name,
                                       fs::perms::owner_write |
                                           fs::perms::group_write |
                                           fs::perms::others_write);
                       fs::create_hard_link(dir / input_name,
                                            dir / output_name);
                   },
                   false,
                   {{input_name, precious}},
                   true},
        files_case{"InputIsDirectory",
                   [](const scratch_dir &dir) {
                       fs::create_directory(dir / input_name);
                       dir.write(output_name, "stale\n");
                   },
                   false,
                   {{output_name, ""}}},
        files_case{"OutputToFullDevice",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, "some  words\n");
                       fs::create_symlink("/dev/full", dir / output_name);
                   },
                   false,
                   {}},
        // An empty result is no reason to keep what an earlier run left.
        files_case{"EmptyInputEmptiesAStaleOutput",
                   [](const scratch_dir &dir) {
                       dir.write(input_name, "");
                       dir.write(output_name, "stale\n");
                   },
                   true,
                   {{output_name, ""}}}),
    [](const testing::TestParamInfo<files_case> &info) {
        return std::string(info.param.name);
    });

TEST(ToolRuns, ArgumentsAreIgnored) {
    scratch_dir dir;
    dir.write(input_name, "  x   y\n");
    tool_result result =
        run_tool(dir.path(), {"--help", "-v", "input_2b.txt", "other.txt"});
    expect_succeeded(result);
    EXPECT_EQ(dir.read(output_name), "x y \n");
}

TEST(ToolRuns, StandardInputIsNotRead) {
    scratch_dir dir;
    dir.write(input_name, "from  file\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string waiting = "from  stdin\n";
    ASSERT_EQ(write(fds[1], waiting.data(), waiting.size()),
              static_cast<ssize_t>(waiting.size()));
    tool_result result = run_tool(dir.path(), {}, fds[0]);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read(output_name), "from file \n");
    // Every byte sent is still in the pipe.
    close(fds[1]);
    char buf[64];
    EXPECT_EQ(read(fds[0], buf, sizeof buf),
              static_cast<ssize_t>(waiting.size()));
    close(fds[0]);
}

TEST(ToolRuns, UsesTheWorkingDirectory) {
    scratch_dir dir;
    fs::create_directory(dir / "work");
    dir.write("work/input_2b.txt", "in  work\n");
    dir.write(input_name, "not  this\n");
    tool_result result = run_tool(dir / "work");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("work/output_2b.txt"), "in work \n");
    EXPECT_FALSE(fs::exists(dir / output_name));
}

TEST(ToolRuns, SecondRunReplacesFirst) {
    scratch_dir dir;
    dir.write(input_name, repeat(5000, 'l') + "\n");
    ASSERT_EQ(run_tool(dir.path()).status, 0);
    dir.write(input_name, "short\n");
    ASSERT_EQ(run_tool(dir.path()).status, 0);
    EXPECT_EQ(dir.read(output_name), "short \n");
}

// The output is this run's even when it comes out empty and was empty
// already: its modification time says so, for make and its kin.
TEST(ToolRuns, EmptyResultRenewsTheOutputsTime) {
    scratch_dir dir;
    dir.write(input_name, "");
    dir.write(output_name, "");
    const auto old_time =
        fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir / output_name, old_time);
    expect_succeeded(run_tool(dir.path()));
    EXPECT_EQ(dir.read(output_name), "");
    EXPECT_GT(fs::last_write_time(dir / output_name), old_time);
}

// A FIFO cannot be mapped or sought, and its reads come back short: the
// writer here sends the text in pieces that split lines, blocks and the
// 999-byte cut at odd places.
TEST(ToolRuns, InputFromAFifo) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / input_name).c_str(), 0600), 0);
    std::string input;
    for (int line = 0; line < 3000; ++line) {
        input +=
            std::string(static_cast<std::size_t>(line % 7), ' ') + "word  " +
            std::string(static_cast<std::size_t>(line % 1500), 'x') + "   \n";
    }
    std::thread writer([&] {
        // A tool that stops reading early must fail the test, not kill it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = open((dir / input_name).c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < input.size();) {
            std::size_t piece = std::min<std::size_t>(4093, input.size() - at);
            ssize_t put = write(fd, input.data() + at, piece);
            if (put <= 0) {
                break;
            }
            at += static_cast<std::size_t>(put);
        }
        if (fd >= 0) {
            close(fd);
        }
    });
    tool_result result = run_tool(dir.path());
    writer.join();
    expect_succeeded(result);
    // Compared by hand: a failure would otherwise print megabytes.
    const std::string got = dir.read(output_name);
    const std::string expected = tidy_model(input);
    EXPECT_EQ(got.size(), expected.size());
    auto [g, e] =
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_TRUE(g == got.end() && e == expected.end())
        << "output differs from byte " << (g - got.begin());
}

TEST(ToolRuns, RandomInputsMatchModel) {
    std::mt19937_64 rng(42);
    const std::string alphabet("    \n\t\0abc", 10);
    for (int round = 0; round < 60; ++round) {
        std::size_t multiple = 1 + rng() % 3;
        std::size_t size = 999 * multiple - 3 + rng() % 7;
        if (round % 10 == 0) {
            size = rng() % 300000; // spans several read blocks
        }
        std::string input(size, '\0');
        for (char &c : input) {
            c = alphabet[rng() % alphabet.size()];
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expect_tidied(input, tidy_model(input));
        if (HasFatalFailure() || HasNonfatalFailure()) {
            break;
        }
    }
}

} // namespace
