// task2b: rewrites "input_2b.txt" into "output_2b.txt" with every line's
// words each followed by one space, long lines cut into 999-byte chunks.
#include "task2b.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The one message the tool prints, for every failure.
[[noreturn]] void fail() {
    // If even this fails there is no one left to tell; the status still does.
    (void)std::fputs("Error\n", stdout);
    std::exit(1);
}

std::size_t end_chunk(tidy_state &state, char *out) {
    char *o = out;
    if (state.in_word) {
        *o++ = ' ';
    }
    *o++ = '\n';
    state = tidy_state{};
    return static_cast<std::size_t>(o - out);
}

// Large blocks amortise the system calls; the buffers stay fixed whatever
// the size of the input or the length of its lines.
constexpr std::size_t io_block_size = std::size_t{256} * 1024;

void write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool same_regular_file(const struct stat &a, const struct stat &b) {
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the output without truncating it, so that an output that is the
// input under another name (a hard or symbolic link) can be refused before
// a byte of it is lost. The output is emptied even when the input cannot
// be opened, so a stale result never survives a failed run.
int open_output(const char *output_path, int input_fd, const char *input_path) {
    int fd = open(output_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat out_stat {};
    struct stat in_stat {};
    if (fstat(fd, &out_stat) != 0) {
        fail();
    }
    // An input that exists but could not be opened is still compared by
    // name, so that an unreadable input is not emptied through its link.
    bool have_input = input_fd >= 0 ? fstat(input_fd, &in_stat) == 0
                                    : stat(input_path, &in_stat) == 0;
    if (have_input && same_regular_file(in_stat, out_stat)) {
        fail();
    }
    // FIFOs and devices cannot be truncated, and need not be.
    if (S_ISREG(out_stat.st_mode) && ftruncate(fd, 0) != 0) {
        fail();
    }
    return fd;
}

} // namespace

namespace {

std::size_t tidy_block_portable(tidy_state &state, const char *in,
                                std::size_t n, char *out) {
    char *o = out;
    for (std::size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (c == '\n') {
            o += end_chunk(state, o);
            continue;
        }
        if (c != ' ') {
            *o++ = c;
            state.in_word = true;
        } else if (state.in_word) {
            *o++ = ' ';
            state.in_word = false;
        }
        if (++state.column == chunk_limit) {
            o += end_chunk(state, o);
        }
    }
    return static_cast<std::size_t>(o - out);
}

constexpr tidy_kernel available_kernels[] = {tidy_kernel::portable};

} // namespace

std::span<const tidy_kernel> tidy_kernels_available() {
    return available_kernels;
}

const char *tidy_kernel_name(tidy_kernel kernel) {
    switch (kernel) {
    case tidy_kernel::portable:
        break;
    }
    return "portable";
}

std::size_t tidy_block_using(tidy_kernel kernel, tidy_state &state,
                             const char *in, std::size_t n, char *out) {
    switch (kernel) {
    case tidy_kernel::portable:
        break;
    }
    return tidy_block_portable(state, in, n, out);
}

std::size_t tidy_block(tidy_state &state, const char *in, std::size_t n,
                       char *out) {
    return tidy_block_using(tidy_kernels_available().back(), state, in, n, out);
}

std::size_t tidy_finish(tidy_state &state, char *out) {
    return state.column > 0 ? end_chunk(state, out) : 0;
}

void remove_extra_spaces(const char *input_path, const char *output_path) {
    int in_fd = open(input_path, O_RDONLY | O_CLOEXEC);
    int out_fd = open_output(output_path, in_fd, input_path);
    if (in_fd < 0 || out_fd < 0) {
        fail();
    }
    posix_fadvise(in_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    auto in_buf = std::make_unique_for_overwrite<char[]>(io_block_size);
    auto out_buf = std::make_unique_for_overwrite<char[]>(
        tidy_output_bound(io_block_size) + tidy_finish_bound);
    tidy_state state;
    for (;;) {
        ssize_t got = read(in_fd, in_buf.get(), io_block_size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // What was written stays: it is a prefix of the full result.
            fail();
        }
        if (got == 0) {
            break;
        }
        std::size_t n = tidy_block(
            state, in_buf.get(), static_cast<std::size_t>(got), out_buf.get());
        write_all(out_fd, out_buf.get(), n);
    }
    write_all(out_fd, out_buf.get(), tidy_finish(state, out_buf.get()));
    close(in_fd);
    // A full disk or a network file system may report a lost write only here.
    if (close(out_fd) != 0) {
        fail();
    }
}

#ifndef TASK2B_NO_MAIN
int main() {
    // A reader that went away, or a file-size limit, must end the run as
    // a failed write does, with the message and status 1, not a signal.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    remove_extra_spaces("input_2b.txt", "output_2b.txt");
    return 0;
}
#endif
