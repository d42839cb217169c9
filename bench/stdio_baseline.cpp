// SPDX-License-Identifier: MIT
// The comparison point for the benchmark, not part of the tool: the rules
// written the obvious way with stdio, a 1000-byte line buffer, strtok and
// fprintf. It reads input_2b.txt and writes output_2b.txt like the tool.
#include <cstdio>
#include <cstring>

int main() {
    std::FILE *in = std::fopen("input_2b.txt", "r");
    std::FILE *out = std::fopen("output_2b.txt", "w");
    if (in == nullptr || out == nullptr) {
        std::puts("Error");
        return 1;
    }
    char line[1000];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        for (char *word = std::strtok(line, " "); word != nullptr;
             word = std::strtok(nullptr, " ")) {
            std::fprintf(out, "%s ", word);
        }
        std::fputc('\n', out);
    }
    std::fclose(in);
    std::fclose(out);
    return 0;
}
