// SPDX-License-Identifier: MIT
#include "streams.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Hands out the text as views into its own strings, so nothing is copied and the repeated_text
// must outlive both cursor and view. A piece never crosses from one copy to the next or into the
// tail: a 5-byte unit read with a max of 3 comes as 3, 2, 3, 2. Callers must therefore expect
// short pieces before the end.
std::string_view text_cursor::next(std::size_t max) {
    // A loop rather than a single step, so that an empty unit is passed over for all its copies
    // and an empty piece can still mean the end.
    while (copy_ < text_->copies && offset_ == text_->unit.size()) {
        ++copy_;
        offset_ = 0;
    }
    const std::string &segment =
        copy_ < text_->copies ? text_->unit : text_->tail;
    std::size_t n = std::min(max, segment.size() - offset_);
    std::string_view piece(segment.data() + offset_, n);
    offset_ += n;
    position_ += n;
    return piece;
}

void make_fifo(const std::filesystem::path &path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed: " + path.string());
    }
}

namespace {

// Releases a thread blocked opening the other end of a FIFO, when the tool
// that should have opened it never did.
void release_open(const std::filesystem::path &fifo, int flags) {
    // O_NONBLOCK keeps this call itself from waiting: opening for writing with no reader present
    // fails at once, and then there is nothing to release.
    int fd = open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part of the data; the rest goes in the next turn.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

fifo_feeder::fifo_feeder(std::filesystem::path fifo, repeated_text text,
                         std::size_t piece)
    : fifo_(std::move(fifo)), text_(std::move(text)) {
    thread_ = std::thread([this, piece] {
        // A write to a FIFO whose reader went away must fail with EPIPE
        // here, not end the whole test program with SIGPIPE; the signal
        // stays pending on this thread and goes with it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        // Set even when the open failed: what the destructor needs to know is that the thread is
        // past the call that can block.
        opened_ = true;
        if (fd < 0) {
            return;
        }
        text_cursor cursor(text_);
        for (std::string_view v; !(v = cursor.next(piece)).empty();) {
            if (!write_all(fd, v)) {
                break;
            }
            // Counts whole pieces only; one that failed midway adds nothing. The plain integer is
            // read by finish() after the join, so it needs no lock.
            written_ += v.size();
        }
        // Closing the write end is what lets the tool see the end of its input.
        close(fd);
    });
}

std::uint64_t fifo_feeder::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return written_;
}

// After finish() the thread is no longer joinable and nothing is left to do here.
fifo_feeder::~fifo_feeder() {
    if (thread_.joinable()) {
        if (!opened_) {
            release_open(fifo_, O_RDONLY);
        }
        thread_.join();
    }
}

fifo_reader::fifo_reader(std::filesystem::path fifo, repeated_text expected,
                         std::optional<std::uint64_t> stop_after)
    : fifo_(std::move(fifo)), expected_(std::move(expected)),
      stop_after_(stop_after) {
    thread_ = std::thread([this] {
        int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        opened_ = true;
        if (fd < 0) {
            // A difference at 0 makes the check fail even when the expected text is empty.
            check_.first_difference = 0;
            return;
        }
        std::vector<char> buf(1 << 20);
        text_cursor cursor(expected_);
        for (;;) {
            std::size_t want = buf.size();
            if (stop_after_) {
                // With stop_after 10 and 4 bytes read, at most 6 more are asked for; at 0 the FIFO
                // is closed without waiting for its end.
                want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want, *stop_after_ - check_.bytes));
                if (want == 0) {
                    break;
                }
            }
            ssize_t got = read(fd, buf.data(), want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            auto n = static_cast<std::size_t>(got);
            // One read may cover several cursor pieces, hence the inner loop. After a difference
            // the comparing stops but the reading goes on, so the writer is not held up and bytes
            // still counts the whole stream.
            for (std::size_t done = 0; done < n && !check_.first_difference;) {
                std::string_view expect = cursor.next(n - done);
                auto [mismatch, ignored] = std::mismatch(
                    expect.begin(), expect.end(), buf.data() + done);
                // An empty piece means that the stream runs past the expected text, and the first
                // surplus byte is the difference. Otherwise, with 100 bytes from earlier reads, 20
                // done in this one and a mismatch at index 3, the offset is 123.
                if (expect.empty() || mismatch != expect.end()) {
                    check_.first_difference =
                        check_.bytes + done +
                        static_cast<std::size_t>(mismatch - expect.begin());
                }
                done += expect.size();
            }
            check_.bytes += n;
        }
        // A stream that matched but ended early: 7 bytes of an expected 10 give a difference at 7.
        // An early stop is exempt, since it leaves text unread on purpose.
        if (!stop_after_ && !check_.first_difference && !cursor.at_end()) {
            check_.first_difference = check_.bytes;
        }
        close(fd);
    });
}

stream_check fifo_reader::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return check_;
}

fifo_reader::~fifo_reader() {
    if (thread_.joinable()) {
        if (!opened_) {
            release_open(fifo_, O_WRONLY);
        }
        thread_.join();
    }
}

// Exactly size bytes, the same for the same seed, as the generator's sequence is fixed by the
// standard and no library distribution is used.
std::string random_text(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    // The length is given because the NUL would otherwise end the literal. Four of the 12
    // characters are spaces, so runs of them are common.
    const std::string alphabet("    \t\0abcxyz", 12);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        // Short lines, lines either side of the chunk length, long lines.
        std::size_t lengths[] = {rng() % 40, 995 + rng() % 9, rng() % 4000};
        std::size_t length = lengths[rng() % 3];
        for (std::size_t i = 0; i < length && text.size() < size; ++i) {
            text.push_back(alphabet[rng() % alphabet.size()]);
        }
        // The newline is added only if it fits, so the text may end without one.
        if (text.size() < size) {
            text.push_back('\n');
        }
    }
    return text;
}
