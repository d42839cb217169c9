// SPDX-License-Identifier: MIT
// Producers and consumers on the other end of the tool's FIFOs, and texts
// too large to hold in memory, given as a unit repeated.
#ifndef TASK2B_TESTS_STREAMS_H
#define TASK2B_TESTS_STREAMS_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// unit, copies times, then tail. The tidied form of such a text is
// tidy(unit) copies times then tidy(tail) whenever no chunk spans the end
// of a unit: the unit ends with a newline, or has no newline and is a
// multiple of the chunk length long.
struct repeated_text {
    std::string unit;
    std::uint64_t copies = 1;
    std::string tail;

    std::uint64_t size() const { return unit.size() * copies + tail.size(); }
};

// Walks a repeated_text from its start.
class text_cursor {
  public:
    explicit text_cursor(const repeated_text &text) : text_(&text) {}
    // The next bytes, at most max of them; empty at the end.
    std::string_view next(std::size_t max);
    std::uint64_t position() const { return position_; }
    bool at_end() const { return position_ == text_->size(); }

  private:
    const repeated_text *text_;
    std::uint64_t copy_ = 0;
    std::size_t offset_ = 0;
    std::uint64_t position_ = 0;
};

struct stream_check {
    std::uint64_t bytes = 0; // read from the FIFO
    // Offset of the first byte that differs from the expected text, the
    // length read when the stream was cut short of it.
    std::optional<std::uint64_t> first_difference;
};

// Opens a FIFO for writing and writes text into it in pieces of piece
// bytes, in a thread of its own, as another program would. Stops at the
// first failed write, as a producer whose reader went away does.
class fifo_feeder {
  public:
    fifo_feeder(std::filesystem::path fifo, repeated_text text,
                std::size_t piece = 1 << 20);
    ~fifo_feeder();
    fifo_feeder(const fifo_feeder &) = delete;
    fifo_feeder &operator=(const fifo_feeder &) = delete;

    // Waits for the writing to end; returns the bytes written.
    std::uint64_t finish();

  private:
    std::filesystem::path fifo_;
    repeated_text text_;
    std::atomic<bool> opened_{false};
    std::uint64_t written_ = 0;
    std::thread thread_;
};

// Opens a FIFO for reading in a thread of its own and compares what comes
// with the expected text; with stop_after, closes it after that many bytes,
// as a reader that goes away early.
class fifo_reader {
  public:
    fifo_reader(std::filesystem::path fifo, repeated_text expected,
                std::optional<std::uint64_t> stop_after = std::nullopt);
    ~fifo_reader();
    fifo_reader(const fifo_reader &) = delete;
    fifo_reader &operator=(const fifo_reader &) = delete;

    stream_check finish();

  private:
    std::filesystem::path fifo_;
    repeated_text expected_;
    std::optional<std::uint64_t> stop_after_;
    std::atomic<bool> opened_{false};
    stream_check check_;
    std::thread thread_;
};

void make_fifo(const std::filesystem::path &path);

// A text drawn at random from space, newline, tab, NUL and letters, with
// runs of spaces and lines around the chunk length.
std::string random_text(std::size_t size, std::uint64_t seed);

#endif
