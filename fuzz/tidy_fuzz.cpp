// SPDX-License-Identifier: MIT
// Fuzz target: the transform through every kernel this processor runs, the
// input fed in pieces cut where the fuzzer chooses, so that state carried
// from one block to the next is exercised, checked byte for byte against
// the plain model of the rules.
//
// Input layout: byte 0 gives the number of cuts (its low three bits), then
// two bytes per cut, little endian, each taken modulo the text's length
// plus one; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "task2b.h"

namespace {

struct split_input {
    std::string_view text;
    std::vector<std::size_t> cuts; // ascending, within the text
};

split_input split(const std::uint8_t *data, std::size_t size) {
    split_input input;
    if (size == 0) {
        return input;
    }
    std::size_t cut_count = data[0] & 7U;
    std::size_t header = std::min(size, 1 + 2 * cut_count);
    cut_count = (header - 1) / 2;
    input.text = std::string_view(reinterpret_cast<const char *>(data) + header,
                                  size - header);
    for (std::size_t i = 0; i < cut_count; ++i) {
        std::size_t at = data[1 + 2 * i] | std::size_t{data[2 + 2 * i]} << 8;
        input.cuts.push_back(at % (input.text.size() + 1));
    }
    std::sort(input.cuts.begin(), input.cuts.end());
    return input;
}

[[noreturn]] void report(const char *what, const char *kernel,
                         const split_input &input, std::size_t at) {
    (void)std::fprintf(stderr, "%s: kernel %s, %zu bytes cut at", what, kernel,
                       input.text.size());
    for (std::size_t cut : input.cuts) {
        (void)std::fprintf(stderr, " %zu", cut);
    }
    (void)std::fprintf(stderr, "; at byte %zu\n", at);
    std::abort();
}

// Each piece gets an output buffer of exactly the promised bound, on the
// heap, so that AddressSanitizer catches a kernel that writes past it.
template <class Block>
std::string tidy_in_pieces(const split_input &input, Block block,
                           std::vector<tidy_state> &states) {
    tidy_state state;
    std::string out;
    std::size_t begin = 0;
    auto feed = [&](std::size_t end) {
        std::size_t n = end - begin;
        auto buf = std::make_unique<char[]>(tidy_output_bound(n));
        std::size_t written =
            block(state, input.text.data() + begin, n, buf.get());
        if (written > tidy_output_bound(n)) {
            report("output bound exceeded", "", input, begin);
        }
        out.append(buf.get(), written);
        states.push_back(state);
        begin = end;
    };
    for (std::size_t cut : input.cuts) {
        feed(cut);
    }
    feed(input.text.size());
    auto tail = std::make_unique<char[]>(tidy_finish_bound);
    out.append(tail.get(), tidy_finish(state, tail.get()));
    return out;
}

std::size_t first_difference(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    const split_input input = split(data, size);
    const std::string expected = tidy_model(input.text);
    std::vector<tidy_state> reference_states;
    bool first = true;
    for (tidy_kernel kernel : tidy_kernels_available()) {
        std::vector<tidy_state> states;
        std::string out = tidy_in_pieces(
            input,
            [kernel](tidy_state &state, const char *in, std::size_t n,
                     char *o) {
                return tidy_block_using(kernel, state, in, n, o);
            },
            states);
        if (out != expected) {
            report("output differs from the model", tidy_kernel_name(kernel),
                   input, first_difference(out, expected));
        }
        // Kernels must agree on the state too, or a mix of them (a fast
        // kernel for the body, the plain one for the edges) would go wrong.
        if (first) {
            reference_states = states;
            first = false;
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (states[i].column != reference_states[i].column ||
                states[i].in_word != reference_states[i].in_word) {
                report("state differs between kernels",
                       tidy_kernel_name(kernel), input, i);
            }
        }
    }
    std::vector<tidy_state> states;
    if (tidy_in_pieces(input, tidy_block, states) != expected) {
        report("tidy_block differs from the model", "default", input, 0);
    }
    return 0;
}
