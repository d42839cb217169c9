// SPDX-License-Identifier: MIT
// task2b: rewrites "input_2b.txt" into "output_2b.txt" with every line's
// words each followed by one space, long lines cut into 999-byte chunks.
#include "task2b.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <concepts>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
// the size of the input or the length of its lines. Measured on a 16-core
// AMD EPYC (Zen 3, 512 KiB L2 a core), files in tmpfs, median of 9 runs
// interleaved with `cat input > output` on the same file:
//
//   block      mixed text 256 MiB    space-heavy 128 MiB
//              tool / cat            tool / cat
//   128 KiB    1.53                  0.99
//   256 KiB    1.68                  1.09
//   512 KiB    1.49                  1.11
//   1 MiB      1.46                  1.05
//
// The differences are within the noise of that shared machine (about 10%
// from run to run). 256 KiB keeps the input block and its output within
// the L2 cache, and the resident memory well under 4 MiB: the output
// buffer is three times the block.
constexpr std::size_t io_block_size = std::size_t{256} * 1024;

// The buffers start on a page: the kernel copies into and out of a
// misaligned buffer at a fraction of the speed on some processors (a read
// into a malloc'd buffer, 16 bytes past a page, took twice as long here).
constexpr std::align_val_t buffer_alignment{4096};

struct aligned_delete {
    void operator()(char *p) const { ::operator delete[](p, buffer_alignment); }
};

using aligned_buffer = std::unique_ptr<char[], aligned_delete>;

aligned_buffer allocate_aligned(std::size_t bytes) {
    return aligned_buffer(
        static_cast<char *>(::operator new[](bytes, buffer_alignment)));
}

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

// The wide kernels look at the input 64 bytes at a time, as two bit masks:
// bit j of `space` is set when byte j is a space, of `newline` when it is a
// newline. Everything the rules need follows from those masks and the state:
//
//   a space is dropped when the byte before it is not a word byte (a space,
//   a newline, or the start of a chunk);
//   a newline gets a space written before it when the byte before it is a
//   word byte;
//   every other byte is copied.
//
// Only the 999-byte cut needs the column, and it falls in at most one block
// of every 999 bytes; that block is left to the byte loop.
constexpr std::size_t wide_block = 64;

struct block_masks {
    std::uint64_t space;
    std::uint64_t newline;
};

// For every 8-bit mask, the positions of its set bits in ascending order,
// one per byte from the low end: the byte shuffle that packs the kept bytes
// of an 8-byte group to its front. Unused bytes select nothing (0x80). The
// second table is for the upper group of a 16-byte lane: positions 8 on.
using pack_table = std::array<std::array<std::uint64_t, 256>, 2>;

constexpr pack_table make_pack_shuffles() {
    pack_table table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t entry = 0;
        unsigned used = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((mask >> bit) & 1U) != 0) {
                entry |= std::uint64_t{bit} << (8 * used++);
            }
        }
        for (; used < 8; ++used) {
            entry |= std::uint64_t{0x80} << (8 * used);
        }
        table[0][mask] = entry;
        table[1][mask] = entry + 0x0808080808080808ULL;
    }
    return table;
}

constexpr pack_table pack_shuffles = make_pack_shuffles();

// Popcount of an 8-bit mask without relying on a popcount instruction,
// which the x86-64 baseline lacks.
constexpr std::array<std::uint8_t, 256> make_bit_counts() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        table[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> bit_counts = make_bit_counts();

// Spreading a lane packed by two 8-byte groups, and making room for the
// space before one newline. After the group shuffle a lane holds its low
// group's kept bytes at the front and its high group's from byte 8; entry
// [low][at] joins the two (low is the low group's count) and leaves byte
// `at` empty for the space, moving what follows it one byte on. With no
// newline to widen, `at` is the lane's count and the space lands past the
// lane's output, where the next lane overwrites it.
struct insert_tables {
    std::array<std::array<std::array<std::uint8_t, 16>, 17>, 9> join{};
    std::array<std::array<std::uint8_t, 16>, 17> space{};
};

constexpr insert_tables make_insert_tables() {
    insert_tables t{};
    for (unsigned low = 0; low <= 8; ++low) {
        for (unsigned at = 0; at <= 16; ++at) {
            for (unsigned k = 0; k < 16; ++k) {
                unsigned packed = k < at ? k : k - 1;
                unsigned from = packed < low ? packed : 8 + packed - low;
                t.join[low][at][k] = static_cast<std::uint8_t>(
                    k == at || from > 15 ? 0x80 : from);
            }
        }
    }
    for (unsigned at = 0; at < 16; ++at) {
        t.space[at][at] = ' ';
    }
    return t;
}

alignas(64) constexpr insert_tables insert_shuffles = make_insert_tables();

// The plain building blocks, in portable C++: 8-byte words compared all at
// once with carry-free arithmetic.
struct word_ops {
    static std::uint64_t byte_mask(std::uint64_t word, char c) {
        constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
        std::uint64_t x =
            word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));
        // The high bit of each byte is set when the byte of x is not zero.
        std::uint64_t nonzero = ((x & low7) + low7) | x;
        std::uint64_t zero = ~nonzero & ~low7;
        // Gathers the eight high bits into the top byte, in byte order.
        return ((zero >> 7) * 0x0102040810204080ULL) >> 56;
    }

    static block_masks classify(const char *in) {
        block_masks m{0, 0};
        for (std::size_t g = 0; g < wide_block / 8; ++g) {
            std::uint64_t word = 0;
            std::memcpy(&word, in + 8 * g, 8);
            if constexpr (std::endian::native == std::endian::big) {
                word = byte_swap(word);
            }
            m.space |= byte_mask(word, ' ') << (8 * g);
            m.newline |= byte_mask(word, '\n') << (8 * g);
        }
        return m;
    }

    static std::uint64_t byte_swap(std::uint64_t w) {
        std::uint64_t r = 0;
        for (int b = 0; b < 8; ++b) {
            r = (r << 8) | ((w >> (8 * b)) & 0xff);
        }
        return r;
    }

    static void copy64(char *out, const char *in) {
        std::memcpy(out, in, wide_block);
    }

    // Writes the bytes of in[0..16) whose bit is set in keep to the front
    // of out; may write up to 16 bytes. Returns how many were kept.
    static std::size_t pack16(char *out, const char *in, unsigned keep) {
        std::size_t o = 0;
        for (unsigned b = 0; b < 16; ++b) {
            out[o] = in[b];
            o += (keep >> b) & 1U;
        }
        return o;
    }
};

// Kernels that can pack a lane and widen one newline in it in one go.
template <class ops>
concept packs_with_insert = requires(char *out, const char *in, unsigned m) {
    { ops::pack16_insert(out, in, m, m) } -> std::same_as<std::size_t>;
};

// The transform of one 64-byte block that holds no cut, given which of its
// bytes are dropped and which newlines get a space before them. Writes at
// most 3 * wide_block bytes from out, of which the returned count are the
// result; reads up to 2 * wide_block bytes from in.
template <class ops>
std::size_t tidy_wide_block(const char *in, char *out, std::uint64_t drop,
                            std::uint64_t insert) {
    if (drop == 0) {
        // Whole words and single spaces, as in most prose: the block is
        // copied, and each newline that ends a word moves the rest of the
        // block one byte on to make room for the space before it.
        ops::copy64(out, in);
        std::size_t shift = 0;
        for (; insert != 0; insert &= insert - 1) {
            auto at = static_cast<std::size_t>(std::countr_zero(insert));
            out[at + shift] = ' ';
            ++shift;
            ops::copy64(out + at + shift, in + at);
        }
        return wide_block + shift;
    }
    // Otherwise each 16-byte lane is packed with a byte shuffle, and a
    // newline that needs a space before it splits its lane in two. Most
    // blocks of indented or padded text have no such newline; testing for
    // one once a block, not once a lane, saves mispredicted branches.
    std::uint64_t keep = ~drop;
    std::size_t o = 0;
    if (insert == 0) {
        for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
            o += ops::pack16(
                out + o, in + 16 * lane,
                static_cast<unsigned>((keep >> (16 * lane)) & 0xffff));
        }
        return o;
    }
    if constexpr (packs_with_insert<ops>) {
        // Each lane is packed and has its newline widened with no branch on
        // where that newline is; only a lane with two newlines to widen, a
        // run of short lines, takes the loop below. Measured about 10%
        // faster on mixed text than splitting every such lane.
        unsigned crowded = 0;
        for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
            auto lane_insert =
                static_cast<unsigned>((insert >> (16 * lane)) & 0xffff);
            crowded |= lane_insert & (lane_insert - 1);
        }
        if (crowded == 0) [[likely]] {
            for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
                o += ops::pack16_insert(
                    out + o, in + 16 * lane,
                    static_cast<unsigned>((keep >> (16 * lane)) & 0xffff),
                    static_cast<unsigned>((insert >> (16 * lane)) & 0xffff));
            }
            return o;
        }
    }
    for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
        auto lane_keep = static_cast<unsigned>((keep >> (16 * lane)) & 0xffff);
        auto lane_insert =
            static_cast<unsigned>((insert >> (16 * lane)) & 0xffff);
        const char *lane_in = in + 16 * lane;
        for (; lane_insert != 0; lane_insert &= lane_insert - 1) {
            unsigned before = (lane_insert & (0U - lane_insert)) - 1;
            o += ops::pack16(out + o, lane_in, lane_keep & before);
            out[o++] = ' ';
            lane_keep &= ~before;
        }
        o += ops::pack16(out + o, lane_in, lane_keep);
    }
    return o;
}

// The transform of n bytes with 64-byte blocks, the byte loop doing the
// blocks that hold a cut and the tail that is too short for a block.
template <class ops>
std::size_t tidy_wide(tidy_state &state, const char *in, std::size_t n,
                      char *out) {
    // Kept in locals: the compiler cannot tell that stores through out
    // leave the state alone.
    std::size_t column = state.column;
    bool in_word = state.in_word;
    std::size_t i = 0;
    std::size_t o = 0;
    // A block may read one block past its end and write three blocks from
    // where its output starts. The output so far is at most about two
    // bytes a byte (a newline after a word, plus a cut's space and newline
    // every 999 bytes), so with a block and more left, the bound of three
    // bytes a byte leaves room for that.
    while (n - i >= 2 * wide_block) {
        const char *block = in + i;
        block_masks m = ops::classify(block);
        std::size_t room = chunk_limit - column;
        if (room <= wide_block) {
            std::uint64_t before_cut = room == wide_block
                                           ? ~std::uint64_t{0}
                                           : (std::uint64_t{1} << room) - 1;
            if ((m.newline & before_cut) == 0) {
                tidy_state here{column, in_word};
                o += tidy_block_portable(here, block, wide_block, out + o);
                column = here.column;
                in_word = here.in_word;
                i += wide_block;
                continue;
            }
        }
        std::uint64_t not_word = m.space | m.newline;
        std::uint64_t after_not_word = (not_word << 1) | (in_word ? 0 : 1);
        o += tidy_wide_block<ops>(block, out + o, m.space & after_not_word,
                                  m.newline & ~after_not_word);
        column = m.newline == 0
                     ? column + wide_block
                     : static_cast<std::size_t>(std::countl_zero(m.newline));
        in_word = (not_word >> 63) == 0;
        i += wide_block;
    }
    state = tidy_state{column, in_word};
    return o + tidy_block_portable(state, in + i, n - i, out + o);
}

#if defined(__x86_64__)

// SSE2 is part of x86-64 and finds the bytes; packing them needs the byte
// shuffle of SSSE3 (pshufb).
struct ssse3_ops {
    [[gnu::target("ssse3")]] static block_masks classify(const char *in) {
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i newline = _mm_set1_epi8('\n');
        block_masks m{0, 0};
        for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
            __m128i v = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(in + 16 * lane));
            auto s = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
            auto nl = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
            m.space |= std::uint64_t{s} << (16 * lane);
            m.newline |= std::uint64_t{nl} << (16 * lane);
        }
        return m;
    }

    [[gnu::target("ssse3")]] static void copy64(char *out, const char *in) {
        for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * lane),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                 in + 16 * lane)));
        }
    }

    // The kept bytes of each 8-byte half of in[0..16), moved to the front
    // of that half; low and high are the halves' keep masks.
    [[gnu::target("ssse3")]] static __m128i
    group16(const char *in, unsigned low, unsigned high) {
        __m128i shuffle = _mm_unpacklo_epi64(
            _mm_loadl_epi64(
                reinterpret_cast<const __m128i *>(&pack_shuffles[0][low])),
            _mm_loadl_epi64(
                reinterpret_cast<const __m128i *>(&pack_shuffles[1][high])));
        return _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), shuffle);
    }

    [[gnu::target("ssse3")]] static std::size_t
    pack16(char *out, const char *in, unsigned keep) {
        unsigned low = keep & 0xff;
        unsigned high = keep >> 8;
        __m128i packed = group16(in, low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + bit_counts[low]),
                         _mm_unpackhi_epi64(packed, packed));
        return std::size_t{bit_counts[low]} + bit_counts[high];
    }

    // Packs the bytes of in[0..16) whose bit is set in keep to the front
    // of out, with a space written before the newline whose bit is set in
    // insert, if any (at most one bit). Writes up to 17 bytes.
    [[gnu::target("ssse3")]] static std::size_t
    pack16_insert(char *out, const char *in, unsigned keep, unsigned insert) {
        unsigned low = keep & 0xff;
        unsigned high = keep >> 8;
        unsigned before = keep & (insert - 1) & ~insert;
        // Kept bytes before the newline; all of them when there is none.
        unsigned at = bit_counts[before & 0xff] + bit_counts[before >> 8];
        widen16(out, in, low, high, bit_counts[low], at);
        return std::size_t{bit_counts[low]} + bit_counts[high] +
               (insert != 0 ? 1 : 0);
    }

    // pack16_insert once the counts are known.
    [[gnu::target("ssse3")]] static void widen16(char *out, const char *in,
                                                 unsigned low, unsigned high,
                                                 unsigned low_count,
                                                 unsigned at) {
        __m128i grouped = group16(in, low, high);
        __m128i join = _mm_load_si128(reinterpret_cast<const __m128i *>(
            insert_shuffles.join[low_count][at].data()));
        __m128i space = _mm_load_si128(reinterpret_cast<const __m128i *>(
            insert_shuffles.space[at].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_or_si128(_mm_shuffle_epi8(grouped, join), space));
        // A full lane with a space added spills its last byte.
        out[16] = in[15];
    }
};

struct avx2_ops : ssse3_ops {
    [[gnu::target("avx2,bmi")]] static std::uint64_t equal_mask(__m256i v,
                                                                __m256i c) {
        return std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)))};
    }

    [[gnu::target("avx2,bmi")]] static block_masks classify(const char *in) {
        const __m256i space = _mm256_set1_epi8(' ');
        const __m256i newline = _mm256_set1_epi8('\n');
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        __m256i hi =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
        return {equal_mask(lo, space) | (equal_mask(hi, space) << 32),
                equal_mask(lo, newline) | (equal_mask(hi, newline) << 32)};
    }

    [[gnu::target("avx2,bmi,popcnt")]] static std::size_t
    pack16(char *out, const char *in, unsigned keep) {
        unsigned low = keep & 0xff;
        __m128i packed = group16(in, low, keep >> 8);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + _mm_popcnt_u32(low)),
                         _mm_unpackhi_epi64(packed, packed));
        return static_cast<std::size_t>(_mm_popcnt_u32(keep));
    }

    [[gnu::target("avx2,bmi,popcnt")]] static std::size_t
    pack16_insert(char *out, const char *in, unsigned keep, unsigned insert) {
        unsigned low = keep & 0xff;
        auto at = static_cast<unsigned>(
            _mm_popcnt_u32(keep & (insert - 1) & ~insert));
        widen16(out, in, low, keep >> 8,
                static_cast<unsigned>(_mm_popcnt_u32(low)), at);
        return static_cast<std::size_t>(_mm_popcnt_u32(keep)) +
               (insert != 0 ? 1 : 0);
    }

    [[gnu::target("avx2,bmi")]] static void copy64(char *out, const char *in) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + 32),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32)));
    }
};

// Whole kernels in one function each, so that the vector code is compiled
// for the instruction set the function is chosen for at run time.
[[gnu::target("ssse3"), gnu::flatten]] std::size_t
tidy_block_ssse3(tidy_state &state, const char *in, std::size_t n, char *out) {
    return tidy_wide<ssse3_ops>(state, in, n, out);
}

[[gnu::target("avx2,bmi,popcnt"), gnu::flatten]] std::size_t
tidy_block_avx2(tidy_state &state, const char *in, std::size_t n, char *out) {
    return tidy_wide<avx2_ops>(state, in, n, out);
}

#endif

#if defined(__aarch64__)

// NEON is part of AArch64, so this kernel needs no run-time check.
struct neon_ops {
    // One bit per byte from a comparison result of all-ones or all-zeros
    // bytes, for four 16-byte vectors at once.
    static std::uint64_t to_mask(uint8x16_t a, uint8x16_t b, uint8x16_t c,
                                 uint8x16_t d) {
        const uint8x16_t bits = {1, 2, 4, 8, 16, 32, 64, 128,
                                 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t ab = vpaddq_u8(vandq_u8(a, bits), vandq_u8(b, bits));
        uint8x16_t cd = vpaddq_u8(vandq_u8(c, bits), vandq_u8(d, bits));
        uint8x16_t abcd = vpaddq_u8(ab, cd);
        abcd = vpaddq_u8(abcd, abcd);
        return vgetq_lane_u64(vreinterpretq_u64_u8(abcd), 0);
    }

    static block_masks classify(const char *in) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(in);
        uint8x16_t v0 = vld1q_u8(p);
        uint8x16_t v1 = vld1q_u8(p + 16);
        uint8x16_t v2 = vld1q_u8(p + 32);
        uint8x16_t v3 = vld1q_u8(p + 48);
        const uint8x16_t space = vdupq_n_u8(' ');
        const uint8x16_t newline = vdupq_n_u8('\n');
        return {to_mask(vceqq_u8(v0, space), vceqq_u8(v1, space),
                        vceqq_u8(v2, space), vceqq_u8(v3, space)),
                to_mask(vceqq_u8(v0, newline), vceqq_u8(v1, newline),
                        vceqq_u8(v2, newline), vceqq_u8(v3, newline))};
    }

    static void copy64(char *out, const char *in) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(in);
        auto *q = reinterpret_cast<std::uint8_t *>(out);
        vst1q_u8(q, vld1q_u8(p));
        vst1q_u8(q + 16, vld1q_u8(p + 16));
        vst1q_u8(q + 32, vld1q_u8(p + 32));
        vst1q_u8(q + 48, vld1q_u8(p + 48));
    }

    static std::size_t pack16(char *out, const char *in, unsigned keep) {
        unsigned low = keep & 0xff;
        unsigned high = keep >> 8;
        uint8x16_t shuffle = vreinterpretq_u8_u64(
            vcombine_u64(vcreate_u64(pack_shuffles[0][low]),
                         vcreate_u64(pack_shuffles[1][high])));
        uint8x16_t packed = vqtbl1q_u8(
            vld1q_u8(reinterpret_cast<const std::uint8_t *>(in)), shuffle);
        auto *q = reinterpret_cast<std::uint8_t *>(out);
        vst1_u8(q, vget_low_u8(packed));
        vst1_u8(q + bit_counts[low], vget_high_u8(packed));
        return std::size_t{bit_counts[low]} + bit_counts[high];
    }
};

std::size_t tidy_block_neon(tidy_state &state, const char *in, std::size_t n,
                            char *out) {
    return tidy_wide<neon_ops>(state, in, n, out);
}

#endif

std::size_t tidy_block_word(tidy_state &state, const char *in, std::size_t n,
                            char *out) {
    return tidy_wide<word_ops>(state, in, n, out);
}

struct kernel_list {
    std::array<tidy_kernel, 4> kernels{};
    std::size_t count = 0;
};

kernel_list detect_kernels() {
    kernel_list list;
    list.kernels[list.count++] = tidy_kernel::portable;
    list.kernels[list.count++] = tidy_kernel::word;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        list.kernels[list.count++] = tidy_kernel::ssse3;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("popcnt")) {
        list.kernels[list.count++] = tidy_kernel::avx2;
    }
#elif defined(__aarch64__)
    list.kernels[list.count++] = tidy_kernel::neon;
#endif
    return list;
}

} // namespace

std::span<const tidy_kernel> tidy_kernels_available() {
    static const kernel_list list = detect_kernels();
    return {list.kernels.data(), list.count};
}

const char *tidy_kernel_name(tidy_kernel kernel) {
    switch (kernel) {
    case tidy_kernel::portable:
        return "portable";
    case tidy_kernel::word:
        return "word";
    case tidy_kernel::ssse3:
        return "ssse3";
    case tidy_kernel::avx2:
        return "avx2";
    case tidy_kernel::neon:
        return "neon";
    }
    return "unknown";
}

std::size_t tidy_block_using(tidy_kernel kernel, tidy_state &state,
                             const char *in, std::size_t n, char *out) {
    switch (kernel) {
    case tidy_kernel::portable:
        break;
    case tidy_kernel::word:
        return tidy_block_word(state, in, n, out);
#if defined(__x86_64__)
    case tidy_kernel::ssse3:
        return tidy_block_ssse3(state, in, n, out);
    case tidy_kernel::avx2:
        return tidy_block_avx2(state, in, n, out);
#endif
#if defined(__aarch64__)
    case tidy_kernel::neon:
        return tidy_block_neon(state, in, n, out);
#endif
    default:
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

    aligned_buffer in_storage = allocate_aligned(io_block_size);
    const std::size_t out_size =
        tidy_output_bound(io_block_size) + tidy_finish_bound;
    aligned_buffer out_storage = allocate_aligned(out_size);
    char *in_buf = in_storage.get();
    char *out_buf = out_storage.get();
    // Touched once, whole, so that the resident memory is the same for
    // every input instead of growing with the largest block's output.
    std::memset(in_buf, 0, io_block_size);
    std::memset(out_buf, 0, out_size);
    tidy_state state;
    for (;;) {
        ssize_t got = read(in_fd, in_buf, io_block_size);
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
        std::size_t n =
            tidy_block(state, in_buf, static_cast<std::size_t>(got), out_buf);
        write_all(out_fd, out_buf, n);
    }
    write_all(out_fd, out_buf, tidy_finish(state, out_buf));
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
