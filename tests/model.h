// SPDX-License-Identifier: MIT
// A deliberately plain statement of the tidying rules, written without the
// streaming state of the real transform, for tests to compare against.
#ifndef TASK2B_TESTS_MODEL_H
#define TASK2B_TESTS_MODEL_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

inline std::string tidy_model(std::string_view input) {
    constexpr std::size_t max_chunk = 999;
    std::string out;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t newline = input.find('\n', pos);
        std::size_t end = std::min(
            {newline == std::string_view::npos ? input.size() : newline + 1,
             pos + max_chunk, input.size()});
        std::string_view text = input.substr(pos, end - pos);
        pos = end;
        if (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t word_end = std::min(text.find(' ', i), text.size());
            out.append(text.substr(i, word_end - i));
            out.push_back(' ');
            i = word_end;
        }
        out.push_back('\n');
    }
    return out;
}

// What the tool has written when its input stops after `prefix` without
// ending, as when a read fails: the whole result but the end of the chunk
// left open, whose newline is not written, nor the space after its last
// word if a word byte ends the prefix.
inline std::string tidy_model_unfinished(std::string_view prefix) {
    constexpr std::size_t max_chunk = 999;
    std::string out = tidy_model(prefix);
    std::size_t last_newline = prefix.rfind('\n');
    std::size_t open_bytes = last_newline == std::string_view::npos
                                 ? prefix.size()
                                 : prefix.size() - last_newline - 1;
    if (open_bytes % max_chunk != 0) {
        out.pop_back();
        if (prefix.back() != ' ') {
            out.pop_back();
        }
    }
    return out;
}

#endif
