// SPDX-License-Identifier: MIT
// Differential tests of the fast kernels: each must give the byte loop's
// output and leave its state after every block, whatever falls on the edges
// of its 64-byte blocks, of the blocks the caller passes and of the chunks.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_params.h"
#include "model.h"
#include "task2b.h"

void PrintTo(tidy_kernel kernel, std::ostream *os);

namespace {

// The most bytes a kernel takes at once: two of NEON's 64-byte blocks, one
// of the others'. Cases at every offset of it reach every offset of each
// kernel's block, and of either block of a NEON pair.
constexpr std::size_t wide = 128;

// Up to capacity bytes that end where an inaccessible page begins, so that
// a kernel reading past its input or writing past its bound faults at once.
class guarded_bytes {
  public:
    explicit guarded_bytes(std::size_t capacity) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        length_ = (capacity + page - 1) / page * page + page;
        void *base = mmap(nullptr, length_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::bad_alloc();
        }
        base_ = static_cast<char *>(base);
        end_ = base_ + length_ - page;
        if (mprotect(end_, page, PROT_NONE) != 0) {
            throw std::bad_alloc();
        }
    }
    ~guarded_bytes() { munmap(base_, length_); }
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;
    // The last size bytes before the inaccessible page.
    char *last(std::size_t size) const { return end_ - size; }

  private:
    char *base_ = nullptr;
    char *end_ = nullptr;
    std::size_t length_ = 0;
};

struct fed {
    std::string out;
    std::vector<tidy_state> states; // after each piece
};

// Feeds input to kernel in pieces ending at cuts (ascending), then ends it.
// Each piece and its output buffer of tidy_output_bound bytes end at an
// inaccessible page.
fed feed(tidy_kernel kernel, const std::string &input,
         const std::vector<std::size_t> &cuts) {
    fed result;
    tidy_state state;
    std::size_t begin = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(input.size());
    guarded_bytes pieces(input.size());
    guarded_bytes outputs(tidy_output_bound(input.size()));
    for (std::size_t end : ends) {
        std::size_t n = end - begin;
        std::size_t bound = tidy_output_bound(n);
        char *piece = pieces.last(n);
        char *buf = outputs.last(bound);
        if (n > 0) {
            std::memcpy(piece, input.data() + begin, n);
        }
        std::size_t got = tidy_block_using(kernel, state, piece, n, buf);
        EXPECT_LE(got, bound);
        result.out.append(buf, std::min(got, bound));
        result.states.push_back(state);
        begin = end;
    }
    char tail[tidy_finish_bound];
    result.out.append(tail, tidy_finish(state, tail));
    return result;
}

// Compares kernel with the byte loop and the model on one input and split.
void expect_same(tidy_kernel kernel, const std::string &input,
                 const std::vector<std::size_t> &cuts, const char *what) {
    fed fast = feed(kernel, input, cuts);
    fed plain = feed(tidy_kernel::portable, input, cuts);
    ASSERT_EQ(fast.out, tidy_model(input)) << what;
    ASSERT_EQ(fast.out, plain.out) << what;
    for (std::size_t i = 0; i < fast.states.size(); ++i) {
        ASSERT_EQ(fast.states[i].column, plain.states[i].column)
            << what << ", after piece " << i;
        ASSERT_EQ(fast.states[i].in_word, plain.states[i].in_word)
            << what << ", after piece " << i;
    }
}

// The bytes one bit away from a space or a newline: a compare that missed
// a bit would take them for one. Among them 0xa0, the second byte of UTF-8
// "à" and of the no-break space, 0x8a, of "Ŋ", and '!', '0', '*', NUL,
// backspace and vertical tab.
std::string one_bit_from_space_or_newline() {
    std::string bytes;
    for (unsigned bit = 0; bit < 8; ++bit) {
        bytes += static_cast<char>(' ' ^ (1U << bit));
        bytes += static_cast<char>('\n' ^ (1U << bit));
    }
    return bytes;
}

// Text made of the things the kernels treat differently: words of any
// bytes (NUL, tab, carriage return, high bytes, bytes that nearly are a
// space or a newline), space runs short and longer than a block, newlines
// alone and in runs, lines past the cut.
std::string random_text(std::mt19937_64 &rng, std::size_t size) {
    static const std::string word_bytes =
        std::string("ab\0\t\r\xff\x80z", 8) + one_bit_from_space_or_newline();
    std::string s;
    while (s.size() < size) {
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            for (std::size_t n = 1 + rng() % 12; n > 0; --n) {
                s += word_bytes[rng() % word_bytes.size()];
            }
            break;
        case 3:
        case 4:
            s.append(1 + rng() % 3, ' ');
            break;
        case 5:
            s.append(1 + rng() % 150, ' ');
            break;
        case 6:
            s.append(1 + rng() % 3, '\n');
            break;
        default:
            if (rng() % 8 == 0) { // a line long enough to be cut
                s.append(900 + rng() % 1200,
                         static_cast<char>('c' + rng() % 3));
            }
            break;
        }
    }
    s.resize(size);
    return s;
}

class Kernels : public testing::TestWithParam<tidy_kernel> {};

// A newline, and the byte before it, at every offset of a block, for every
// kind of byte before it and with the block grid shifted by the piece start.
TEST_P(Kernels, NewlineAtEveryOffsetOfABlock) {
    const std::string before_kinds[] = {"word", "word ", "word  ", "\n",
                                        "      "};
    for (std::size_t offset = 0; offset < wide; ++offset) {
        for (const std::string &before : before_kinds) {
            std::string block(offset, 'x');
            if (offset >= before.size()) {
                block.replace(offset - before.size(), before.size(), before);
            }
            std::string input = block;
            input.append("\n").append(3 * wide, 'y').append("  z\n  ");
            input.append(block).append("\n");
            expect_same(GetParam(), input, {}, "one piece");
            expect_same(GetParam(), input, {1}, "grid shifted by one");
            expect_same(GetParam(), input, {wide - 1, 2 * wide + 7},
                        "three pieces");
        }
    }
}

// The 999-byte cut at every offset of a block: inside a word, on a space,
// inside a run of spaces that crosses it, and just before a newline.
TEST_P(Kernels, CutAtEveryOffsetOfABlock) {
    for (std::size_t lead = 0; lead < wide; ++lead) {
        std::string prefix =
            std::string(lead % 5, ' ') + std::string(lead, 'p');
        std::string word_line = prefix + "\n" + std::string(2500, 'w') + "\n";
        std::string run_line = prefix + "\n" + std::string(960, 'w') +
                               std::string(90, ' ') + "v\n";
        std::string edge_line = prefix + "\n" + std::string(998, 'w') + "\n" +
                                std::string(999, 'u') + "\n" +
                                std::string(997, 'u') + " \n";
        for (const std::string *input : {&word_line, &run_line, &edge_line}) {
            expect_same(GetParam(), *input, {}, "one piece");
            expect_same(GetParam(), *input, {lead + 1, 1000},
                        "pieces ending near the cut");
        }
    }
}

// Each byte one bit away from a space or a newline, at every offset of a
// block, after and before a space, doubled, and after and before a newline,
// then with a piece ending just after it: it is a word byte every time.
TEST_P(Kernels, BytesOneBitFromSpaceOrNewlineAreWordBytes) {
    for (char near : one_bit_from_space_or_newline()) {
        std::string line = " #  ## \n#\n";
        std::replace(line.begin(), line.end(), '#', near);
        for (std::size_t offset = 0; offset < wide; ++offset) {
            std::array<char, 32> where{};
            (void)std::snprintf(where.data(), where.size(),
                                "byte 0x%02x from offset %zu",
                                static_cast<unsigned char>(near), offset);
            SCOPED_TRACE(where.data());
            // Long enough that every kernel takes the line in whole blocks.
            std::string input = std::string(offset, 'x') + line +
                                std::string(3 * wide, 'y') + "\n";
            expect_same(GetParam(), input, {}, "one piece");
            expect_same(GetParam(), input, {offset + 2}, "two pieces");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// An empty piece may come with no buffer at all, as a fuzzer's empty
// input does: nothing is read, nothing written, the state kept.
TEST_P(Kernels, EmptyPieceWithoutABuffer) {
    tidy_state state{5, true};
    EXPECT_EQ(tidy_block_using(GetParam(), state, nullptr, 0, nullptr), 0U);
    EXPECT_EQ(state.column, 5U);
    EXPECT_TRUE(state.in_word);
}

// A piece, as one read returns it, ending at the cut, or just before or
// after it, with the cut at every offset of a block: the chunk may be full
// exactly when a piece or the blocks of a piece run out.
TEST_P(Kernels, PieceEndsAroundACutAtEveryOffset) {
    for (std::size_t lead = 0; lead < wide; ++lead) {
        std::string prefix = std::string(lead, 'p') + "\n";
        const std::size_t cut = prefix.size() + 999;
        std::string words = prefix + std::string(2100, 'w') + "\n";
        std::string spaces = prefix + std::string(998, 'w') +
                             std::string(70, ' ') + "\n" + "v  \n";
        std::string newline = prefix + std::string(999, 'w') + "\n\n";
        for (const std::string *input : {&words, &spaces, &newline}) {
            for (std::size_t end = cut - 2; end <= cut + 2; ++end) {
                expect_same(GetParam(), *input, {end},
                            ("piece ends at " + std::to_string(end) +
                             ", cut at " + std::to_string(cut))
                                .c_str());
            }
        }
    }
}

// Text that is already tidy apart from the space before each newline, the
// case a kernel copies whole, fed in pieces of every size around the point
// where a kernel leaves the rest of a piece to the byte loop.
TEST_P(Kernels, TidyTextInPiecesOfEverySize) {
    std::string input;
    for (int line = 0; line < 40; ++line) {
        input += "the quick brown fox\njumps over the lazy dog\nend\n";
    }
    for (std::size_t size = 1; size <= 3 * wide; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = size; at < input.size(); at += size) {
            cuts.push_back(at);
        }
        expect_same(GetParam(), input, cuts,
                    ("pieces of " + std::to_string(size)).c_str());
    }
}

// Random text fed in random pieces, many of them around the sizes where a
// kernel switches from blocks to bytes.
TEST_P(Kernels, RandomTextInRandomPiecesMatchesByteLoop) {
    std::mt19937_64 rng(1812);
    for (int round = 0; round < 300; ++round) {
        std::string input = random_text(rng, rng() % 6000);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0;;) {
            std::size_t step =
                rng() % 2 == 0 ? 2 * wide - 4 + rng() % 8 : 1 + rng() % 2000;
            at += step;
            if (at >= input.size()) {
                break;
            }
            cuts.push_back(at);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expect_same(GetParam(), input, cuts, "random pieces");
        expect_same(GetParam(), input, {}, "one piece");
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The benchmarks' latency form must do the kernel's own work, or its
// cycles a block would time something else.
TEST_P(Kernels, LatencyFormGivesTheKernelsBytes) {
    static volatile std::uintptr_t zero = 0;
    std::mt19937_64 rng(2026);
    for (int round = 0; round < 20; ++round) {
        std::string input = random_text(rng, 3000 + rng() % 5000);
        std::vector<char> loop(tidy_output_bound(input.size()));
        std::vector<char> chained(loop.size());
        tidy_state loop_state;
        tidy_state chained_state;
        std::size_t n = tidy_block_using(GetParam(), loop_state, input.data(),
                                         input.size(), loop.data());
        std::size_t m =
            tidy_block_chained(GetParam(), chained_state, input.data(),
                               input.size(), chained.data(), zero);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(std::string(chained.data(), m), std::string(loop.data(), n));
        ASSERT_EQ(chained_state.column, loop_state.column);
        ASSERT_EQ(chained_state.in_word, loop_state.in_word);
    }
}

INSTANTIATE_TEST_SUITE_P(Each, Kernels, every_kernel(), kernel_test_name);

} // namespace
