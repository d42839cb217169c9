// SPDX-License-Identifier: MIT
// Every kind of file a user can hand the tool, as the input, as the output
// and as both at once: what the run says, and what each file holds after.
// "Both" is one file under the two names, or two nodes of one device;
// such an output must be refused before a byte of the input is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "streams.h"
#include "tool_expect.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

const char *const input_name = "input_2b.txt";
const char *const output_name = "output_2b.txt";
// What the links of a case lead to, and a block device's backing image.
const char *const other_name = "other";
const char *const image_name = "disk.img";

const char *const text = "precious   text\n";
const char *const tidied = "precious text \n";
const char *const stale = "stale\n";

// A loop device's image: the text, then zeros to a whole number of sectors.
std::string image_of(const std::string &content) {
    std::string image = content;
    image.resize(4096, '\0');
    return image;
}

// What a file holds after a run, or that it must not exist.
enum class bytes {
    text,
    tidied,
    empty,
    image_of_text,
    image_tidied,      // the tool's result of image_of_text
    image_overwritten, // a stale image, its start overwritten by the result
    absent,
};

std::string bytes_of(bytes b) {
    switch (b) {
    case bytes::text:
        return text;
    case bytes::tidied:
        return tidied;
    case bytes::image_of_text:
        return image_of(text);
    case bytes::image_tidied:
        return tidy_model(image_of(text));
    case bytes::image_overwritten:
        return tidied + image_of(stale).substr(std::string(tidied).size());
    case bytes::empty:
    case bytes::absent:
        break;
    }
    return "";
}

enum class kind {
    regular,
    hard_link,
    symbolic_link,
    dangling_link,
    fifo,
    char_device,
    block_device,
    socket,
    directory,
};

enum class role { input, output, both };

// Why the files of a kind cannot be made here, or nothing if they can.
std::optional<std::string> cannot_make(kind k) {
    if ((k == kind::char_device || k == kind::block_device) && geteuid() != 0) {
        return "making device nodes needs root";
    }
    if (k == kind::block_device && !fs::exists("/dev/loop-control")) {
        return "no loop devices here (/dev/loop-control)";
    }
    return std::nullopt;
}

// Gives a FIFO's reader time to wait in its open before the tool starts,
// as `cat output_2b.txt &` does: the tool must not wake it before it
// writes, nor show it an end first.
void let_reader_wait() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The files of a case, and what they need kept alive or undone: the other
// end of a FIFO, a bound socket, a loop device.
class case_files {
  public:
    case_files() = default;
    case_files(const case_files &) = delete;
    case_files &operator=(const case_files &) = delete;
    ~case_files() {
        feeder_.reset();
        reader_.reset();
        if (socket_fd_ >= 0) {
            close(socket_fd_);
        }
        if (loop_fd_ >= 0) {
            (void)ioctl(loop_fd_, LOOP_CLR_FD);
            close(loop_fd_);
        }
    }

    const scratch_dir &dir() const { return dir_; }

    // Puts a file of kind k at `name`, holding `content` where the kind
    // holds bytes; links lead to `other`.
    void place(kind k, const char *name, const std::string &content) {
        const fs::path at = dir_ / name;
        switch (k) {
        case kind::regular:
            dir_.write(name, content);
            break;
        case kind::hard_link:
            dir_.write(other_name, content);
            fs::create_hard_link(dir_ / other_name, at);
            break;
        case kind::symbolic_link:
            dir_.write(other_name, content);
            fs::create_symlink(other_name, at);
            break;
        case kind::dangling_link:
            fs::create_symlink(other_name, at);
            break;
        case kind::fifo:
            make_fifo(at);
            break;
        case kind::char_device:
            // The null device: it reads as empty, and takes any write.
            make_node(at, S_IFCHR, makedev(1, 3));
            break;
        case kind::block_device:
            make_node(at, S_IFBLK, loop_device(image_of(content)));
            break;
        case kind::socket:
            bind_socket(at);
            break;
        case kind::directory:
            fs::create_directory(at);
            break;
        }
    }

    // Puts one file of kind k under both names, holding `content`.
    void place_both(kind k, const std::string &content) {
        switch (k) {
        case kind::regular:
        case kind::fifo:
        case kind::socket:
            place(k, input_name, content);
            fs::create_hard_link(dir_ / input_name, dir_ / output_name);
            break;
        case kind::hard_link:
        case kind::symbolic_link:
            place(k, input_name, content);
            place(k, output_name, content);
            break;
        case kind::dangling_link:
            // The output leads to the input, which is not there.
            fs::create_symlink(input_name, dir_ / output_name);
            break;
        case kind::char_device:
        case kind::block_device:
            // Two nodes of the one device, not one node under two names.
            place(k, input_name, content);
            make_node(dir_ / output_name, kind_mode(k), rdev_);
            break;
        case kind::directory:
            fs::create_directory(dir_ / other_name);
            fs::create_symlink(other_name, dir_ / input_name);
            fs::create_symlink(other_name, dir_ / output_name);
            break;
        }
    }

    void feed(const char *fifo, const std::string &content) {
        feeder_ = std::make_unique<fifo_feeder>(dir_ / fifo,
                                                repeated_text{content, 1, ""});
    }
    void read_expecting(const char *fifo, const std::string &content) {
        reader_ = std::make_unique<fifo_reader>(dir_ / fifo,
                                                repeated_text{content, 1, ""});
    }
    fifo_reader *reader() const { return reader_.get(); }

    // Writes what the tool wrote to a block device through to its image.
    void flush_device() const {
        if (loop_fd_ >= 0 && fsync(loop_fd_) != 0) {
            throw std::runtime_error("fsync of the loop device failed");
        }
    }

  private:
    static mode_t kind_mode(kind k) {
        return k == kind::char_device ? S_IFCHR : S_IFBLK;
    }

    void make_node(const fs::path &at, mode_t type, dev_t device) {
        rdev_ = device;
        if (mknod(at.c_str(), type | 0600, device) != 0) {
            throw std::runtime_error("mknod failed: " + at.string());
        }
    }

    // Attaches a free loop device over a new image holding `image`. Tests
    // running at once may be handed the same free device: the one that
    // comes second is refused it (EBUSY), and asks again.
    dev_t loop_device(const std::string &image) {
        dir_.write(image_name, image);
        for (int attempt = 0; attempt < 20 && loop_fd_ < 0; ++attempt) {
            loop_fd_ = attach_free_loop((dir_ / image_name).c_str());
        }
        struct stat st {};
        if (loop_fd_ < 0 || fstat(loop_fd_, &st) != 0) {
            throw std::runtime_error("cannot attach a loop device");
        }
        return st.st_rdev;
    }

    // The attached loop device's descriptor, or -1.
    static int attach_free_loop(const char *image) {
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        int number = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
        if (control >= 0) {
            close(control);
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        int loop = number >= 0 ? open(device.c_str(), O_RDWR | O_CLOEXEC) : -1;
        int backing = open(image, O_RDWR | O_CLOEXEC);
        bool attached =
            loop >= 0 && backing >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0;
        if (backing >= 0) {
            close(backing);
        }
        if (!attached && loop >= 0) {
            close(loop);
        }
        return attached ? loop : -1;
    }

    void bind_socket(const fs::path &at) {
        socket_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = at.string();
        if (socket_fd_ < 0 || path.size() >= sizeof address.sun_path) {
            throw std::runtime_error("no socket for " + path);
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(socket_fd_, reinterpret_cast<const sockaddr *>(&address),
                 sizeof address) != 0) {
            throw std::runtime_error("bind failed: " + path);
        }
    }

    scratch_dir dir_;
    std::unique_ptr<fifo_feeder> feeder_;
    std::unique_ptr<fifo_reader> reader_;
    int socket_fd_ = -1;
    int loop_fd_ = -1;
    dev_t rdev_ = 0;
};

// A file the case looks at after the run, and what it must hold there;
// nothing for a file that must not exist.
struct file_after {
    const char *name;
    bytes content;
};

struct kind_case {
    const char *name;
    kind file_kind;
    role as;
    int status; // 1 prints "Error"; 0 prints nothing
    std::vector<file_after> after;
};

void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }

class FileKinds : public testing::TestWithParam<kind_case> {};

TEST_P(FileKinds, HoldTheirPromise) {
    const kind_case &c = GetParam();
    if (auto why = cannot_make(c.file_kind)) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << *why;
        }
        GTEST_SKIP() << *why;
    }
    case_files files;
    const scratch_dir &dir = files.dir();
    switch (c.as) {
    case role::input:
        files.place(c.file_kind, input_name, text);
        dir.write(output_name, stale);
        if (c.file_kind == kind::fifo) {
            files.feed(input_name, text);
        }
        break;
    case role::output:
        dir.write(input_name, text);
        files.place(c.file_kind, output_name, stale);
        if (c.file_kind == kind::fifo) {
            files.read_expecting(output_name, tidied);
            let_reader_wait();
        }
        break;
    case role::both:
        files.place_both(c.file_kind, text);
        if (c.file_kind == kind::fifo) {
            files.feed(input_name, text);
        }
        break;
    }
    // A device node's times are the node's own: a run that only writes
    // to the device must not touch them.
    const auto old_time =
        fs::file_time_type::clock::now() - std::chrono::hours(24);
    const bool device_output =
        c.as == role::output && c.file_kind == kind::char_device;
    if (device_output) {
        fs::last_write_time(dir / output_name, old_time);
    }

    tool_result result = run_tool(dir.path());
    if (c.status == 0) {
        expect_succeeded(result);
    } else {
        expect_failed(result);
    }
    if (fifo_reader *reader = files.reader()) {
        expect_stream(reader->finish(), std::string(tidied).size());
    }
    if (device_output) {
        EXPECT_EQ(fs::last_write_time(dir / output_name), old_time);
    }
    files.flush_device();
    for (const file_after &file : c.after) {
        if (file.content != bytes::absent) {
            EXPECT_TRUE(dir.read(file.name) == bytes_of(file.content))
                << file.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / file.name)))
                << file.name << " must not exist";
        }
    }
}

// A row a case: the kind, where it stands, the status, and the files after.
// In the input rows the output was a stale regular file; in the output rows
// the input is a regular file holding the text.
INSTANTIATE_TEST_SUITE_P(
    Each, FileKinds,
    testing::Values(
        kind_case{"InputRegular",
                  kind::regular,
                  role::input,
                  0,
                  {{output_name, bytes::tidied}, {input_name, bytes::text}}},
        kind_case{"InputHardLink",
                  kind::hard_link,
                  role::input,
                  0,
                  {{output_name, bytes::tidied}, {other_name, bytes::text}}},
        kind_case{"InputSymbolicLink",
                  kind::symbolic_link,
                  role::input,
                  0,
                  {{output_name, bytes::tidied}, {other_name, bytes::text}}},
        kind_case{"InputDanglingLink",
                  kind::dangling_link,
                  role::input,
                  1,
                  {{output_name, bytes::empty}, {other_name, bytes::absent}}},
        kind_case{"InputFifo",
                  kind::fifo,
                  role::input,
                  0,
                  {{output_name, bytes::tidied}}},
        kind_case{"InputCharDevice",
                  kind::char_device,
                  role::input,
                  0,
                  {{output_name, bytes::empty}}},
        kind_case{"InputBlockDevice",
                  kind::block_device,
                  role::input,
                  0,
                  {{output_name, bytes::image_tidied},
                   {image_name, bytes::image_of_text}}},
        kind_case{"InputSocket",
                  kind::socket,
                  role::input,
                  1,
                  {{output_name, bytes::empty}}},
        kind_case{"InputDirectory",
                  kind::directory,
                  role::input,
                  1,
                  {{output_name, bytes::empty}}},

        kind_case{"OutputRegular",
                  kind::regular,
                  role::output,
                  0,
                  {{output_name, bytes::tidied}, {input_name, bytes::text}}},
        kind_case{"OutputHardLink",
                  kind::hard_link,
                  role::output,
                  0,
                  {{other_name, bytes::tidied}, {input_name, bytes::text}}},
        kind_case{"OutputSymbolicLink",
                  kind::symbolic_link,
                  role::output,
                  0,
                  {{other_name, bytes::tidied}, {input_name, bytes::text}}},
        kind_case{"OutputDanglingLink",
                  kind::dangling_link,
                  role::output,
                  0,
                  {{other_name, bytes::tidied}, {input_name, bytes::text}}},
        kind_case{"OutputFifo",
                  kind::fifo,
                  role::output,
                  0,
                  {{input_name, bytes::text}}},
        kind_case{"OutputCharDevice",
                  kind::char_device,
                  role::output,
                  0,
                  {{input_name, bytes::text}}},
        kind_case{"OutputBlockDevice",
                  kind::block_device,
                  role::output,
                  0,
                  {{image_name, bytes::image_overwritten},
                   {input_name, bytes::text}}},
        kind_case{"OutputSocket",
                  kind::socket,
                  role::output,
                  1,
                  {{input_name, bytes::text}}},
        kind_case{"OutputDirectory",
                  kind::directory,
                  role::output,
                  1,
                  {{input_name, bytes::text}}},

        kind_case{"BothRegular",
                  kind::regular,
                  role::both,
                  1,
                  {{input_name, bytes::text}}},
        kind_case{"BothHardLinks",
                  kind::hard_link,
                  role::both,
                  1,
                  {{other_name, bytes::text}}},
        kind_case{"BothSymbolicLinks",
                  kind::symbolic_link,
                  role::both,
                  1,
                  {{other_name, bytes::text}}},
        kind_case{"OutputLinkedToMissingInput",
                  kind::dangling_link,
                  role::both,
                  1,
                  {{input_name, bytes::absent}}},
        kind_case{"BothFifo", kind::fifo, role::both, 1, {}},
        kind_case{"BothCharDeviceNodes", kind::char_device, role::both, 1, {}},
        kind_case{"BothBlockDeviceNodes",
                  kind::block_device,
                  role::both,
                  1,
                  {{image_name, bytes::image_of_text}}},
        kind_case{"BothSocket", kind::socket, role::both, 1, {}},
        kind_case{"BothDirectory", kind::directory, role::both, 1, {}}),
    [](const testing::TestParamInfo<kind_case> &p) {
        return std::string(p.param.name);
    });

// Only a regular file's times say that a run made it again. A FIFO or a
// device that a run leaves with nothing written keeps its own.
TEST(FileKindTimes, OutputsThatAreNotFilesKeepTheirTimes) {
    for (kind k : {kind::fifo, kind::char_device}) {
        if (auto why = cannot_make(k)) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << *why;
            }
            continue;
        }
        SCOPED_TRACE(k == kind::fifo ? "a FIFO" : "a device");
        case_files files;
        const scratch_dir &dir = files.dir();
        dir.write(input_name, "");
        files.place(k, output_name, "");
        const auto old_time =
            fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(dir / output_name, old_time);
        if (k == kind::fifo) {
            files.read_expecting(output_name, "");
            let_reader_wait();
        }
        expect_succeeded(run_tool(dir.path()));
        if (fifo_reader *reader = files.reader()) {
            expect_stream(reader->finish(), 0);
        }
        EXPECT_EQ(fs::last_write_time(dir / output_name), old_time);
    }
}

} // namespace
