// SPDX-License-Identifier: MIT
// Writes a reproducible benchmark corpus: the same kind, size and seed give
// the same bytes on every machine.
//
//   make_corpus mixed|spaces|line SIZE_MIB SEED OUTPUT
//
// mixed:  prose paragraphs, indented code, space-aligned tables and now and
//         then a line of several thousand bytes, as in logs and documents.
// spaces: deeply indented code and fixed-width records whose columns are
//         padded with runs of 1 to 20 spaces, as in data dumps.
// line:   one line without a newline, words separated by 1 to 3 spaces,
//         for the memory use on a line far longer than any buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// splitmix64: tiny, fast and the same everywhere, unlike the standard
// library's distributions.
struct rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::size_t range(std::size_t lo, std::size_t hi) {
        return lo + static_cast<std::size_t>(next() % (hi - lo + 1));
    }
    bool chance(unsigned percent) { return next() % 100 < percent; }
};

constexpr std::string_view words[] = {
    "the",
    "of",
    "and",
    "to",
    "in",
    "a",
    "is",
    "that",
    "for",
    "it",
    "as",
    "was",
    "with",
    "be",
    "by",
    "on",
    "not",
    "he",
    "this",
    "are",
    "or",
    "his",
    "from",
    "at",
    "which",
    "but",
    "have",
    "an",
    "had",
    "they",
    "you",
    "were",
    "their",
    "one",
    "all",
    "we",
    "can",
    "her",
    "has",
    "there",
    "been",
    "if",
    "more",
    "when",
    "will",
    "would",
    "who",
    "so",
    "no",
    "time",
    "system",
    "file",
    "process",
    "memory",
    "buffer",
    "request",
    "response",
    "network",
    "server",
    "client",
    "database",
    "transaction",
    "performance",
    "measurement",
    "throughput",
    "latency",
    "configuration",
    "documentation",
    "implementation",
    "interface",
    "algorithm",
    "structure",
    "function",
    "variable",
    "parameter",
    "result",
    "error",
    "warning",
    "message",
    "user",
    "account",
    "session",
    "connection",
    "protocol",
    "river",
    "mountain",
    "village",
    "morning",
    "evening",
    "window",
    "garden",
    "letter",
    "journey",
    "question",
    "answer",
    "because",
    "although",
    "however",
    "therefore",
    "important",
    "different",
    "available",
    "necessary",
    "particular",
    "2026-12-18",
    "12:04:55",
    "0x7ffd3a10",
    "42",
    "3.14159",
};
constexpr std::size_t word_count = sizeof words / sizeof words[0];

constexpr std::string_view identifiers[] = {
    "i",      "n",      "count",  "size",    "buffer", "result", "value",
    "index",  "offset", "length", "state",   "config", "node",   "entry",
    "key",    "data",   "input",  "output",  "total",  "limit",  "error",
    "handle", "reader", "writer", "context", "table",  "item",   "flag",
};
constexpr std::size_t identifier_count =
    sizeof identifiers / sizeof identifiers[0];

std::string_view pick_word(rng &r) { return words[r.next() % word_count]; }
std::string_view pick_id(rng &r) {
    return identifiers[r.next() % identifier_count];
}

// Prose wrapped at 60 to 78 columns, sentences capitalised, now and then
// two spaces after a full stop; or, rarely, one paragraph left unwrapped.
void prose(rng &r, std::string &out, bool unwrapped) {
    std::size_t width = unwrapped ? std::size_t{1} << 30 : r.range(60, 78);
    std::size_t sentences = unwrapped ? r.range(12, 60) : r.range(2, 8);
    std::size_t column = 0;
    bool double_space = r.chance(20); // some writers always do
    for (std::size_t s = 0; s < sentences; ++s) {
        std::size_t length = r.range(5, 22);
        for (std::size_t w = 0; w < length; ++w) {
            std::string word(pick_word(r));
            if (w == 0 && word[0] >= 'a' && word[0] <= 'z') {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
            if (w + 1 == length) {
                word += '.';
            } else if (r.chance(8)) {
                word += ',';
            }
            if (column > 0 && column + 1 + word.size() > width) {
                out += '\n';
                column = 0;
            }
            if (column > 0) {
                bool after_stop = out.back() == '.';
                out += (after_stop && double_space) ? "  " : " ";
                column += (after_stop && double_space) ? 2 : 1;
            }
            out += word;
            column += word.size();
        }
    }
    out += "\n\n";
}

// A C-like function: four-space indentation that wanders between levels,
// single spaces around operators, comments, blank lines, and now and then
// trailing spaces left by an editor.
void code(rng &r, std::string &out) {
    std::size_t lines = r.range(6, 40);
    std::size_t depth = 0;
    out += "int ";
    out += pick_id(r);
    out += "(struct ";
    out += pick_id(r);
    out += " *";
    out += pick_id(r);
    out += ") {\n";
    depth = 1;
    for (std::size_t l = 0; l < lines; ++l) {
        if (r.chance(8)) {
            out += '\n';
            continue;
        }
        std::size_t kind = r.range(0, 9);
        if (kind == 0 && depth > 1) {
            --depth;
            out.append(4 * depth, ' ');
            out += "}\n";
            continue;
        }
        out.append(4 * depth, ' ');
        if (kind <= 2 && depth < 6) {
            out += r.chance(50) ? "if (" : "while (";
            out += pick_id(r);
            out += r.chance(50) ? " < " : " != ";
            out += pick_id(r);
            out += ") {";
            ++depth;
        } else if (kind == 3) {
            out += "// ";
            std::size_t n = r.range(2, 9);
            for (std::size_t w = 0; w < n; ++w) {
                out += pick_word(r);
                out += w + 1 < n ? " " : "";
            }
        } else if (kind == 4) {
            out += "return ";
            out += pick_id(r);
            out += ';';
        } else {
            out += pick_id(r);
            out += r.chance(30) ? " += " : " = ";
            out += pick_id(r);
            if (r.chance(60)) {
                out += r.chance(50) ? " * " : " + ";
                out += pick_id(r);
                out += '(';
                out += pick_id(r);
                out += ", ";
                out += std::to_string(r.range(0, 4096));
                out += ')';
            }
            out += ';';
        }
        if (r.chance(4)) {
            out.append(r.range(1, 4), ' ');
        }
        out += '\n';
    }
    while (depth > 0) {
        --depth;
        out.append(4 * depth, ' ');
        out += "}\n";
    }
    out += '\n';
}

// A report table: columns padded with spaces to fixed widths, numbers
// aligned right, a rule under the header.
void table(rng &r, std::string &out) {
    std::size_t columns = r.range(3, 7);
    std::size_t widths[7];
    for (std::size_t c = 0; c < columns; ++c) {
        widths[c] = r.range(6, 16);
    }
    std::size_t rows = r.range(4, 30);
    for (std::size_t row = 0; row < rows + 2; ++row) {
        for (std::size_t c = 0; c < columns; ++c) {
            std::string cell;
            if (row == 1) {
                cell.assign(widths[c], '-');
            } else if (row == 0 || c == 0) {
                cell = pick_id(r);
            } else {
                cell = std::to_string(r.range(0, 999999));
            }
            if (cell.size() > widths[c]) {
                cell.resize(widths[c]);
            }
            std::string pad(widths[c] - cell.size(), ' ');
            bool numeric = row > 1 && c > 0;
            out += numeric ? pad + cell : cell + pad;
            if (c + 1 < columns) {
                out += "  ";
            }
        }
        out += '\n';
    }
    out += '\n';
}

// Code nested eight to sixteen levels deep, as in generated or deeply
// structured sources.
void deep_code(rng &r, std::string &out) {
    std::size_t lines = r.range(10, 60);
    std::size_t depth = r.range(8, 12);
    for (std::size_t l = 0; l < lines; ++l) {
        std::size_t step = r.range(0, 4);
        if (step == 0 && depth > 8) {
            --depth;
        } else if (step == 1 && depth < 16) {
            ++depth;
        }
        out.append(4 * depth, ' ');
        out += pick_id(r);
        if (r.chance(50)) {
            out += " = ";
            out += pick_id(r);
            out += ';';
        } else {
            out += r.chance(50) ? ": " : " => ";
            out += std::to_string(r.range(0, 100000));
        }
        out += '\n';
    }
}

// Fixed-width records whose fields are padded with 1 to 20 spaces.
void records(rng &r, std::string &out) {
    std::size_t lines = r.range(20, 80);
    std::size_t fields = r.range(4, 10);
    for (std::size_t l = 0; l < lines; ++l) {
        out.append(r.range(0, 8), ' ');
        for (std::size_t f = 0; f < fields; ++f) {
            if (r.chance(50)) {
                out += std::to_string(r.range(0, 9999999));
            } else {
                out += pick_id(r);
            }
            out.append(r.range(1, 20), ' ');
        }
        out += '\n';
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string_view kind_name = argc == 5 ? argv[1] : "";
    if (kind_name != "mixed" && kind_name != "spaces" && kind_name != "line") {
        std::fputs(
            "usage: make_corpus mixed|spaces|line SIZE_MIB SEED OUTPUT\n",
            stderr);
        return 2;
    }
    std::size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    rng r{std::strtoull(argv[3], nullptr, 10)};
    std::FILE *f = std::fopen(argv[4], "wb");
    if (f == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    std::string piece;
    std::size_t written = 0;
    while (written < size) {
        piece.clear();
        std::size_t kind = r.range(0, 999);
        if (kind_name == "line") {
            std::size_t n = r.range(50, 200);
            for (std::size_t w = 0; w < n; ++w) {
                piece += pick_word(r);
                piece.append(r.range(1, 3), ' ');
            }
        } else if (kind_name == "mixed") {
            if (kind < 3) {
                prose(r, piece, true);
            } else if (kind < 500) {
                prose(r, piece, false);
            } else if (kind < 800) {
                code(r, piece);
            } else {
                table(r, piece);
            }
        } else if (kind < 500) {
            deep_code(r, piece);
        } else {
            records(r, piece);
        }
        std::size_t take = std::min(piece.size(), size - written);
        if (std::fwrite(piece.data(), 1, take, f) != take) {
            std::perror(argv[4]);
            return 1;
        }
        written += take;
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
