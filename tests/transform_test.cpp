// SPDX-License-Identifier: MIT
// The transform called directly, through every kernel this processor runs:
// the model's result must come out whatever the split into blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel_params.h"
#include "model.h"
#include "task2b.h"

// Names the kernel in test output instead of dumping its bytes.
void PrintTo(tidy_kernel kernel, std::ostream *os) {
    *os << tidy_kernel_name(kernel);
}

namespace {

class Transform : public testing::TestWithParam<tidy_kernel> {};

// The cuts must ascend and stay within input.size(), because each block runs from the previous cut
// to the next and end - begin is unsigned. Equal neighbouring cuts are allowed and feed an empty
// block.
std::string tidy_in_pieces(tidy_kernel kernel, const std::string &input,
                           const std::vector<std::size_t> &cuts) {
    // One state spans all blocks of an input, so whatever the transform holds back at a cut
    // carries into the next call.
    tidy_state state;
    std::string out;
    std::size_t begin = 0;
    auto feed = [&](std::size_t end) {
        // Sized for the worst case before the call, then shrunk to the count of bytes written.
        std::string buf(tidy_output_bound(end - begin), '\0');
        buf.resize(tidy_block_using(kernel, state, input.data() + begin,
                                    end - begin, buf.data()));
        out += buf;
        begin = end;
    };
    for (std::size_t cut : cuts) {
        feed(cut);
    }
    // Feeds what follows the last cut, or the whole input when there are no cuts.
    feed(input.size());
    char tail[tidy_finish_bound];
    out.append(tail, tidy_finish(state, tail));
    return out;
}

TEST_P(Transform, EverySingleSplitMatchesModel) {
    const std::string input = std::string("  ab  c\n\n   \nx\ty \r\n") +
                              std::string(997, 'w') + "  " +
                              std::string(1000, ' ') + "z  ";
    const std::string expected = tidy_model(input);
    // Both ends are included, so an empty first block and an empty last block are tried too.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        ASSERT_EQ(tidy_in_pieces(GetParam(), input, {cut}), expected)
            << "cut at " << cut;
    }
}

TEST_P(Transform, RandomInputsAndSplitsMatchModel) {
    // The fixed seed repeats the same inputs on each run, so a reported round can be reproduced.
    std::mt19937_64 rng(20261218);
    // The explicit length 7 keeps the embedded NUL and what follows it; space is listed twice and
    // so drawn twice as often.
    const std::string alphabet("  \n\t\0ab", 7);
    for (int round = 0; round < 2000; ++round) {
        std::size_t base = 999 * (rng() % 4);
        // Sizes fall near multiples of 999: base 999 gives 995 to 1002. For base 0 the min
        // subtracts nothing, which avoids unsigned wraparound and gives 0 to 7.
        std::size_t size = base + rng() % 8 - std::min<std::size_t>(base, 4);
        std::string input(size, '\0');
        for (char &c : input) {
            c = alphabet[rng() % alphabet.size()];
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; size > 0 && at < size;) {
            at += 1 + rng() % 1500;
            // The last cut is clamped to size, so a non-empty input ends with an empty block.
            cuts.push_back(std::min(at, size));
        }
        ASSERT_EQ(tidy_in_pieces(GetParam(), input, cuts), tidy_model(input))
            << "round " << round;
    }
}

TEST_P(Transform, OneByteAtATimeStaysWithinBound) {
    // A word byte that ends a cut chunk grows most: it brings a space and a
    // newline with it.
    const std::string input =
        std::string(998, 'a') + "b" + "c\n " + std::string(997, ' ') + "d";
    tidy_state state;
    std::string out;
    std::size_t largest = 0;
    for (char c : input) {
        char buf[tidy_output_bound(1)];
        std::size_t n = tidy_block_using(GetParam(), state, &c, 1, buf);
        largest = std::max(largest, n);
        out.append(buf, n);
    }
    char tail[tidy_finish_bound];
    out.append(tail, tidy_finish(state, tail));
    // Equality proves that this input really reaches the three-byte growth, not merely that it
    // stays under the bound.
    EXPECT_EQ(largest, std::size_t{3});
    EXPECT_LE(largest, tidy_output_bound(1));
    EXPECT_EQ(out, tidy_model(input));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Transform, every_kernel(), kernel_test_name);

} // namespace
