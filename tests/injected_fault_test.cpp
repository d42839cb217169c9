// SPDX-License-Identifier: MIT
// The fault table, with the faults injected by strace into the tool's own
// system calls. A preloaded library cannot reach a statically linked tool;
// strace reaches any, so the same cases check the release archive's
// binary (TASK2B_TOOL) and the packaged one alike, and both must give the
// same status, message and output. Each fault is aimed at one file by
// strace's -P, so the loader's and the C library's own calls are spared.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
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
const char *const stale_output = "stale   result\n";

// A suite whose tests need strace. Where the tool runs under an emulator
// or a checker, strace would hit their system calls, so the tests are
// skipped; without strace too, but under CI, which installs it, they fail,
// so that the table is never left out by accident.
template <class suite> class with_strace : public suite {
  protected:
    void SetUp() override {
        if (tool_is_emulated() ||
            std::getenv("TASK2B_TOOL_WRAPPER") != nullptr) {
            GTEST_SKIP() << "the tool runs under an emulator or a checker";
        }
        strace_ = program_on_path("strace");
        if (strace_.empty()) {
            const char *why =
                "strace is not installed (apt-get install strace)";
            if (std::getenv("CI") != nullptr) {
                FAIL() << why;
            }
            GTEST_SKIP() << why;
        }
    }
    const std::string &strace() const { return strace_; }

  private:
    std::string strace_;
};

// Runs the tool under strace, injecting `inject` (strace's
// -e inject=SYSCALLS:..., several parted by spaces) into the calls that
// touch `file`, or every call when file is null.
tool_result run_injected(const scratch_dir &dir, const std::string &strace,
                         const char *file, const std::string &inject) {
    tool_options options;
    options.runner = {strace, "-f", "-qq", "-o", "/dev/null"};
    if (file != nullptr) {
        // By name for the open, which names it as given; by the full path
        // for the calls on its descriptor.
        for (const std::string &path :
             {std::string(file), (dir / file).string()}) {
            options.runner.emplace_back("-P");
            options.runner.push_back(path);
        }
    }
    // One -e inject= for each of the faults, which spaces part.
    std::istringstream faults(inject);
    for (std::string fault; faults >> fault;) {
        options.runner.emplace_back("-e");
        options.runner.push_back("inject=" + fault);
    }
    // LeakSanitizer cannot run under ptrace; the sanitizer's other checks
    // can, in the asan build.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") +
                   (asan != nullptr ? asan : "") + ":detect_leaks=0"};
    return run_tool(dir.path(), options);
}

// What a case leaves in the output.
enum class outcome {
    whole,        // the full result: the fault was survived
    empty,        // nothing: the stale output was emptied, nothing written
    stale,        // the stale output, untouched
    read_prefix,  // exactly what the blocks read before the fault make
    write_prefix, // a non-empty prefix of the full result
};

struct injected_case {
    const char *name;
    const char *file;   // the file the fault is aimed at
    const char *inject; // strace's SYSCALLS:fault, several parted by spaces
    int status;         // 1 prints "Error"; 0 prints nothing
    outcome output;
};

void PrintTo(const injected_case &c, std::ostream *os) { *os << c.name; }

// Four blocks of the tool's 96 KiB, and a stale output, so that a fault
// can fall on the first, the second or a later read or write, and an
// output that was not emptied shows.
const std::string &table_input() {
    static const std::string input = random_text(4 * io_block_size + 4321, 31);
    return input;
}

class InjectedFaults
    : public with_strace<testing::TestWithParam<injected_case>> {};

class InjectedFaultsAlone : public with_strace<testing::Test> {};

TEST_P(InjectedFaults, FollowTheTable) {
    const injected_case &c = GetParam();
    scratch_dir dir;
    const std::string &input = table_input();
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    dir.write(output_name, stale_output);
    tool_result result = run_injected(dir, strace(), c.file, c.inject);
    if (c.status == 0) {
        expect_succeeded(result);
    } else {
        expect_failed(result);
    }
    EXPECT_EQ(dir.read(input_name), input) << "the input must not change";
    const std::string output = dir.read(output_name);
    switch (c.output) {
    case outcome::whole:
        EXPECT_TRUE(output == expected) << "not the whole result";
        break;
    case outcome::empty:
        EXPECT_EQ(output, "");
        break;
    case outcome::stale:
        EXPECT_EQ(output, stale_output);
        break;
    case outcome::read_prefix: {
        // The read that fails is the Nth of strace's when=N; every read
        // before it took a whole block.
        const std::string when = c.inject;
        const std::size_t reads =
            std::stoul(when.substr(when.rfind('=') + 1)) - 1;
        EXPECT_TRUE(output == tidy_model_unfinished(
                                  input.substr(0, reads * io_block_size)))
            << "not exactly what the " << reads << " reads before made ("
            << output.size() << " bytes)";
        break;
    }
    case outcome::write_prefix:
        EXPECT_FALSE(output.empty());
        EXPECT_LT(output.size(), expected.size());
        EXPECT_EQ(output, expected.substr(0, output.size()));
        break;
    }
}

// The interrupted calls fail every other time, from the first: the tool
// must retry them. The descriptor faults hit the fstat the C library makes
// (fstat on musl, newfstatat on glibc). An input that cannot be opened and
// whose name cannot be looked up either might be the output, which must
// then not be emptied.
INSTANTIATE_TEST_SUITE_P(
    Table, InjectedFaults,
    // A row a case, as in doc/testing.md's table.
    // clang-format off
    testing::Values(
        injected_case{"InputMissing",              input_name,  "openat:error=ENOENT",                                 1, outcome::empty},
        injected_case{"InputNotPermitted",         input_name,  "openat:error=EACCES",                                 1, outcome::empty},
        injected_case{"InputNoDescriptors",        input_name,  "openat:error=EMFILE",                                 1, outcome::empty},
        injected_case{"InputUnopenableAndUnknown", input_name,  "openat:error=EACCES stat,newfstatat,statx:error=EIO", 1, outcome::stale},
        injected_case{"OutputMissingDirectory",    output_name, "openat:error=ENOENT",                                 1, outcome::stale},
        injected_case{"OutputNotPermitted",        output_name, "openat:error=EACCES",                                 1, outcome::stale},
        injected_case{"OutputNoDescriptors",       output_name, "openat:error=EMFILE",                                 1, outcome::stale},
        injected_case{"InputFstatFails",           input_name,  "fstat,newfstatat:error=EIO",                          1, outcome::stale},
        injected_case{"OutputFstatFails",          output_name, "fstat,newfstatat:error=ESTALE",                       1, outcome::stale},
        injected_case{"FirstReadFails",            input_name,  "read:error=EIO:when=1",                               1, outcome::empty},
        injected_case{"SecondReadFails",           input_name,  "read:error=EIO:when=2",                               1, outcome::read_prefix},
        injected_case{"FourthReadFails",           input_name,  "read:error=EIO:when=4",                               1, outcome::read_prefix},
        injected_case{"ReadsInterrupted",          input_name,  "read:error=EINTR:when=1+2",                           0, outcome::whole},
        injected_case{"WritesInterrupted",         output_name, "write:error=EINTR:when=1+2",                          0, outcome::whole},
        injected_case{"FirstWriteNoSpace",         output_name, "write:error=ENOSPC:when=1",                           1, outcome::empty},
        injected_case{"FirstWriteIoError",         output_name, "write:error=EIO:when=1",                              1, outcome::empty},
        injected_case{"SecondWriteNoSpace",        output_name, "write:error=ENOSPC:when=2",                           1, outcome::write_prefix},
        injected_case{"ThirdWriteTooLarge",        output_name, "write:error=EFBIG:when=3",                            1, outcome::write_prefix},
        injected_case{"WriteTakesNothing",         output_name, "write:retval=0",                                      1, outcome::empty},
        injected_case{"TruncateFails",             output_name, "ftruncate:error=EIO",                                 1, outcome::stale},
        injected_case{"CloseFails",                output_name, "close:error=EIO",                                     1, outcome::whole},
        injected_case{"CloseInterrupted",          output_name, "close:error=EINTR",                                   1, outcome::whole}),
    // clang-format on
    [](const testing::TestParamInfo<injected_case> &p) {
        return std::string(p.param.name);
    });

// A write that takes nothing and reports no error would be offered the
// same bytes for ever; the tool must give up at once.
TEST_F(InjectedFaultsAlone, WriteTakingNothingEndsAtOnce) {
    scratch_dir dir;
    dir.write(input_name, "a  b\n");
    const auto start = std::chrono::steady_clock::now();
    expect_failed(run_injected(dir, strace(), output_name, "write:retval=0"));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(1));
}

// An output that is the input under another name stays intact when its
// identity cannot be read: a failed fstat must not skip the check.
TEST_F(InjectedFaultsAlone, FailedFstatNeverEmptiesALinkedInput) {
    for (const char *file : {input_name, output_name}) {
        SCOPED_TRACE(std::string("fstat of ") + file + " fails");
        scratch_dir dir;
        dir.write(input_name, "keep   me\n");
        fs::create_hard_link(dir / input_name, dir / output_name);
        expect_failed(
            run_injected(dir, strace(), file, "fstat,newfstatat:error=EIO"));
        EXPECT_EQ(dir.read(input_name), "keep   me\n");
    }
}

// An old output of the result's length is read to be compared; if that
// read fails, the output is written as if it differed.
TEST_F(InjectedFaultsAlone, FailedReadOfTheOldOutputRewritesIt) {
    scratch_dir dir;
    const std::string input = random_text(4096, 33);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    std::string stale = expected;
    stale[stale.size() / 2] ^= 1;
    dir.write(output_name, stale);
    expect_succeeded(
        run_injected(dir, strace(), output_name, "pread64:error=EIO"));
    EXPECT_TRUE(dir.read(output_name) == expected);
}

// A fault after the old output was found to agree for a while still
// leaves exactly a prefix of this run's result: what was compared is kept,
// and nothing of the old output after it. The old output is the result
// and more (a read fails at the fourth block), or the result with its
// last byte changed (the one write it then needs fails).
TEST_F(InjectedFaultsAlone, FaultAfterAgreeingBlocksLeavesAPrefix) {
    const std::string &input = table_input();
    const std::string expected = tidy_model(input);
    const std::string read_prefix =
        tidy_model_unfinished(input.substr(0, 3 * io_block_size));
    std::string last_byte_off = expected;
    last_byte_off.back() = 'x';
    struct {
        std::string old_output;
        const char *file;
        const char *inject;
    } const cases[] = {
        {expected + "more \n", input_name, "read:error=EIO:when=4"},
        {last_byte_off, output_name, "write:error=ENOSPC:when=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inject);
        scratch_dir dir;
        dir.write(input_name, input);
        dir.write(output_name, c.old_output);
        expect_failed(run_injected(dir, strace(), c.file, c.inject));
        const std::string output = dir.read(output_name);
        if (c.file == input_name) {
            EXPECT_TRUE(output == read_prefix)
                << "not the three blocks' result (" << output.size()
                << " bytes)";
        } else {
            // Kept up to the block that differs, which was never written.
            EXPECT_FALSE(output.empty());
            EXPECT_LT(output.size(), expected.size());
            EXPECT_TRUE(output == expected.substr(0, output.size()));
        }
    }
}

// Before main, the two builds differ: the static one protects its own
// relocated data and reports a failure to as any other; the packaged one
// leaves that to glibc's loader, which prints its own message and exits
// with 127. Neither has touched a file.
void expect_failed_at_start(const tool_result &result) {
#if defined(TASK2B_TOOL_STATIC)
    expect_failed(result);
#else
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.stdout_text, "");
#endif
}

TEST_F(InjectedFaultsAlone, FailedStartUpTouchesNoFile) {
    scratch_dir dir;
    dir.write(input_name, "a  b\n");
    dir.write(output_name, stale_output);
    expect_failed_at_start(
        run_injected(dir, strace(), nullptr, "mprotect:error=ENOMEM"));
    EXPECT_EQ(dir.read(output_name), stale_output);
}

// Too few descriptors or too little address space at the start: the two
// builds differ as when mprotect fails. The static one needs nothing
// before main, so it fails as any run does when it cannot open a file, or
// runs in its 2 MB; the packaged one's loader cannot load glibc, prints
// its own message and exits with 127. Neither touches a file.
TEST(StartUpLimits, TouchNoFileOrRun) {
    if (tool_is_emulated() || std::getenv("TASK2B_TOOL_WRAPPER") != nullptr) {
        GTEST_SKIP() << "the limits would bind the emulator or the checker";
    }
    struct limit_case {
        const char *name;
        int resource;
        unsigned long value;
        int static_status; // the packaged build's is 127
    } const cases[] = {{"3 descriptors", RLIMIT_NOFILE, 3, 1},
                       {"2000 KiB of address space", RLIMIT_AS, 2000 << 10, 0}};
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write(input_name, "a  b\n");
        dir.write(output_name, stale_output);
        tool_options options;
        options.limits = {{c.resource, c.value}};
        tool_result result = run_tool(dir.path(), options);
#if defined(TASK2B_TOOL_STATIC)
        if (c.static_status == 0) {
            expect_succeeded(result);
            EXPECT_EQ(dir.read(output_name), "a b \n");
            continue;
        }
#endif
        expect_failed_at_start(result);
        EXPECT_EQ(dir.read(output_name), stale_output);
    }
}

// A tmpfs with a few KiB to spare is a disk that fills for real: writes
// succeed, then one fails with ENOSPC part-way.
TEST(WriteFaults, NearlyFullFileSystemGivesErrorAndPrefix) {
    if (tool_is_emulated() || geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root and a native tool";
    }
    scratch_dir dir;
    const fs::path mount_point = dir / "small";
    fs::create_directory(mount_point);
    if (mount("task2b-test", mount_point.c_str(), "tmpfs", 0,
              "size=64k,mode=0777") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct unmount {
        explicit unmount(fs::path at) : at(std::move(at)) {}
        unmount(const unmount &) = delete;
        unmount &operator=(const unmount &) = delete;
        unmount(unmount &&) = delete;
        unmount &operator=(unmount &&) = delete;
        ~unmount() { (void)umount2(at.c_str(), MNT_DETACH); }
        fs::path at;
    } unmount_later{mount_point};
    // All but about 4 KiB filled; the input itself lies outside.
    std::ofstream(mount_point / "filler", std::ios::binary)
        << std::string(60 << 10, 'f');
    const std::string input = random_text(300000, 32);
    const std::string expected = tidy_model(input);
    dir.write(input_name, input);
    fs::create_symlink(dir / input_name, mount_point / input_name);
    tool_result result = run_tool(mount_point, tool_options{});
    expect_failed(result);
    std::ifstream file(mount_point / output_name, std::ios::binary);
    std::string output((std::istreambuf_iterator<char>(file)), {});
    EXPECT_FALSE(output.empty());
    EXPECT_EQ(output, expected.substr(0, output.size()));
    EXPECT_LT(output.size(), expected.size());
}

} // namespace
