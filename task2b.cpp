// SPDX-License-Identifier: MIT
// task2b: rewrites "input_2b.txt" into "output_2b.txt" with every line's
// words each followed by one space, long lines cut into 999-byte chunks.
//
// In layers, each using only those above it: the message and the file
// helpers; the transform (the end of a chunk, the byte loop that is the
// reference, the one algorithm of the wide kernels, each kernel's
// primitives); the list of kernels; the public functions; and the run,
// remove_extra_spaces and main, on the process's one thread.
#include "task2b.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace {

// The one message the tool prints, for every failure.
[[noreturn]] void fail() {
    // If even this fails there is no one left to tell; the status still does.
    (void)std::fputs("Error\n", stdout);
    std::exit(1);
}

// The buffers start on a page: the kernel copies into and out of a
// misaligned buffer at a fraction of the speed on some processors (a read
// into a malloc'd buffer, 16 bytes past a page, took twice as long here).
constexpr std::size_t buffer_alignment = 4096;

constexpr std::size_t out_buffer_size =
    tidy_output_bound(io_block_size) + tidy_finish_bound;

// Retries a read that a signal interrupted; -1 on any other failure.
ssize_t read_some(int fd, char *data, std::size_t size) {
    ssize_t got = 0;
    do {
        got = read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Writes it all, however little each write takes; false on a failure. A
// write that takes nothing of a non-empty buffer would take nothing again.
bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Opens a file above the standard descriptors. Started with one of them
// closed (by cron, a daemon), the tool would get it for a file and write
// its message there; the low one is closed again, so a closed standard
// output stays closed. Nothing fills them: an empty root has no /dev/null.
// openat, not open: musl's open adds an fcntl to each, for old kernels
// that ignored O_CLOEXEC.
int open_file(const char *path, int flags) {
    int fd = openat(AT_FDCWD, path, flags | O_CLOEXEC, 0666);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high;
    }
    return fd;
}

// Whether a failed lookup says that the name leads to no file at all.
bool names_no_file(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Whether two stats are of one file, under whatever names.
bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether writing one file could destroy the other, whatever their type:
// one file under two names, or two nodes of one device. A device that is
// only backed by the other file (a loop device over it) is not seen.
bool same_file(const struct stat &a, const struct stat &b) {
    if (same_inode(a, b)) {
        return true;
    }
    bool devices = (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) ||
                   (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode));
    return devices && a.st_rdev == b.st_rdev;
}

// Opens the output without truncating it and reads what it is; refuses
// the run if it is the input under another name, before a byte of it is
// lost. A file whose identity cannot be read might be the input, so a
// failed fstat refuses too. -1 if the open itself fails.
int open_apart(const char *path, int flags, const struct stat &input,
               struct stat &output) {
    int fd = open_file(path, flags);
    if (fd >= 0 && (fstat(fd, &output) != 0 || same_file(input, output))) {
        fail();
    }
    return fd;
}

// The output, and how much of it this run has settled. An earlier run's
// content is compared block by block with this run's result, and is kept
// for as long as it agrees; at the first difference it is cut there and
// written on. So a failure leaves a prefix of this run's result, and an
// output that already holds it is not written at all.
struct output_file {
    const char *path = nullptr;
    int fd = -1;      // opened for writing only, as it always was
    int read_fd = -1; // the same file for reading, once one is needed
    bool read_tried = false;
    bool comparing = false; // an earlier run's bytes may follow `settled`
    struct stat identity {};
    off_t settled = 0; // bytes at its start that are this run's result
};

// Opened for writing only, whatever it is: a FIFO that the tool also held
// open for reading would wake a reader that waits for it and then show it
// an end, and would never report a reader that went away. Only a regular
// file has old content to compare or cut.
output_file open_output(const char *path, const struct stat &input) {
    output_file out;
    out.path = path;
    out.fd = open_apart(path, O_WRONLY | O_CREAT, input, out.identity);
    if (out.fd < 0) {
        fail();
    }
    out.comparing = S_ISREG(out.identity.st_mode);
    return out;
}

// A descriptor that reads the very file that out.fd writes, opened by name
// when the first comparison needs it and taken only once fstat shows it to
// be that file (the name may have been moved on meanwhile); -1 on any
// doubt. Not blocking, in case the name now leads to a FIFO. Left open to
// the end of the process: a read loses nothing at a close.
int open_for_comparing(output_file &out) {
    if (out.read_tried) {
        return out.read_fd;
    }
    out.read_tried = true;
    out.read_fd = open_file(out.path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (out.read_fd >= 0 &&
        (fstat(out.read_fd, &st) != 0 || !same_inode(st, out.identity))) {
        close(out.read_fd);
        out.read_fd = -1;
    }
    return out.read_fd;
}

// Takes away the file that this run created through the output's link,
// by the path that the link leads to, once that path is seen to be that
// very file; nothing else is ever removed.
void remove_created(const char *path, const struct stat &created) {
    char target[PATH_MAX];
    struct stat st {};
    if (realpath(path, target) != nullptr && lstat(target, &st) == 0 &&
        same_inode(st, created)) {
        (void)unlink(target);
    }
}

// The input could not be opened: the output is emptied, so that no stale
// result survives the failed run, unless it is the input. A missing input
// may be where the output's link leads: the output is created only once
// it is known not to exist, so that a file this run made, and then found
// to be the input, is taken away again and the directory left as it was.
[[noreturn]] void fail_without_input(const char *input_path,
                                     const char *output_path) {
    int fd = open_file(output_path, O_WRONLY);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = open_file(output_path, O_WRONLY | O_CREAT);
        created = fd >= 0;
    }
    struct stat output {};
    struct stat input {};
    if (fd < 0 || fstat(fd, &output) != 0) {
        fail();
    }
    // An input that exists but could not be opened is still compared by
    // name, so that an unreadable input is not emptied through its link;
    // one whose name cannot even be looked up might be the output.
    if (stat(input_path, &input) == 0 ? same_file(input, output)
                                      : !names_no_file(errno)) {
        if (created) {
            remove_created(output_path, output);
        }
        fail();
    }
    if (S_ISREG(output.st_mode) && output.st_size > 0) {
        std::ignore = ftruncate(fd, 0);
    }
    fail();
}

// The first piece of an old output read to be compared: a page, which
// holds a small file's whole result.
constexpr std::size_t first_compared = 4096;

// Whether the old output holds exactly these bytes next, the last of the
// result if `last`, read piece by piece into a buffer of its own, zeroed
// static storage that only a comparison makes resident. The pieces start
// small and grow with the offset, so that an output that differs near its
// start costs hardly more than one that is not compared. Any doubt (an
// unreadable output, a failed read, one that ends early) is a no.
bool output_holds(output_file &out, const char *data, std::size_t size,
                  bool last) {
    alignas(buffer_alignment) static std::array<char, io_block_size> old;
    const off_t end = out.settled + static_cast<off_t>(size);
    const off_t old_size = out.identity.st_size;
    if (end > old_size || (last && end != old_size)) {
        return false;
    }
    if (size > 0 && open_for_comparing(out) < 0) {
        return false;
    }
    for (std::size_t done = 0; done < size;) {
        const off_t at = out.settled + static_cast<off_t>(done);
        const std::size_t piece =
            std::min({old.size(), size - done,
                      std::max(first_compared, static_cast<std::size_t>(at))});
        ssize_t got = pread(out.read_fd, old.data(), piece, at);
        if (got <= 0 || std::memcmp(old.data(), data + done,
                                    static_cast<std::size_t>(got)) != 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Drops the old content after what is settled, before the first write or
// a failure, so that the output is always a prefix of this run's result;
// the writes go on from there. The truncate sets the output's times, as a
// write would.
bool stop_comparing(output_file &out) {
    if (!out.comparing) {
        return true;
    }
    out.comparing = false;
    return (out.identity.st_size <= out.settled ||
            ftruncate(out.fd, out.settled) == 0) &&
           (out.settled == 0 || lseek(out.fd, out.settled, SEEK_SET) >= 0);
}

// Puts the next bytes of the result in the output: compared while the old
// content agrees, written once it does not. False on a failure.
bool put_output(output_file &out, const char *data, std::size_t size,
                bool last) {
    if (!(out.comparing && output_holds(out, data, size, last))) {
        if (!stop_comparing(out) || !write_all(out.fd, data, size)) {
            return false;
        }
    }
    out.settled += static_cast<off_t>(size);
    return true;
}

// ---- The transform ---------------------------------------------------------

// Ends a chunk at o, its last byte a word byte or not: a space first if
// it is, then the newline. Returns the end of what it wrote. The reference
// and every kernel's cut end their chunks here.
char *put_chunk_end(char *o, bool after_word) {
    if (after_word) {
        *o++ = ' ';
    }
    *o++ = '\n';
    return o;
}

std::size_t end_chunk(tidy_state &state, char *out) {
    char *o = put_chunk_end(out, state.in_word);
    state = tidy_state{};
    return static_cast<std::size_t>(o - out);
}

// The reference: the rules a byte at a time, as plainly as they can be
// written. Every kernel gives its bytes and leaves its state, as the tests
// check, and the kernels hand it the bytes too few for a step of their own.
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

// Tells the compiler only that the value may have changed, so that it takes
// it as it stands in its register; emits nothing. Each use says why.
template <class value> inline void opaque(value &v) {
    if constexpr (std::is_integral_v<value> || std::is_pointer_v<value>) {
        asm("" : "+r"(v));
    } else {
#if defined(__x86_64__)
        asm("" : "+x"(v));
#elif defined(__aarch64__)
        asm("" : "+w"(v));
#endif
    }
}

// The wide kernels take the input in steps of one or two 64-byte blocks,
// each block as two bit masks: bit j of `space` is set when byte j is a
// space, of `newline` when it is a newline. With the carry from the step
// before, they give the rules: a space is dropped after a byte that is not
// a word byte (a space, a newline, the start of a chunk); a newline after a
// word byte gets a space before it; every other byte is copied.
//
// tidy_wide is that algorithm, written once against each kernel's
// primitives: its ops give the step's length, classify (a step's masks)
// and emit (its output from its edits, or from what prepare made of them);
// its edits give the bits of a step, the carry on, each block's newlines,
// a byte's word bit and the edits of a step's front. Only the 999-byte cut
// needs the column. The step it falls in is cut short: the bytes past the
// cut count as dropped, the same emit runs, the chunk is ended, and the
// next step starts at the cut.
constexpr std::size_t wide_block = 64;

// Just past the last place in in[0..n) where `reach` bytes start; in
// itself, so nowhere, when n is shorter.
inline const char *reach_end(const char *in, std::size_t n, std::size_t reach) {
    return n >= reach ? in + (n - reach + 1) : in;
}

// The bits of a block's first k bytes: all of them from a block on.
constexpr std::uint64_t bits_below(std::size_t k) {
    return k >= wide_block ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}

struct block_masks {
    std::uint64_t space;
    std::uint64_t newline;
};

// Bit j of the result is bit j - 1 of `bits`, and bit 0 the top bit of
// `previous`: one double shift, where two shifts and an or take two more.
inline std::uint64_t shift_in(std::uint64_t bits, std::uint64_t previous) {
    __extension__ using pair = unsigned __int128;
    return static_cast<std::uint64_t>(((pair{bits} << 64) | previous) >> 63);
}

// The edits of a one-block step, in general registers: bit j of `drop` is
// set when byte j is dropped, of `insert` when a space goes before it, of
// `newline` when it is a newline. The `carry` is all that the next block
// needs of this one: whether its last byte is not a word byte.
//
// With double_shift the carry is the block's not-word bits, whose top bit
// the next block's shift_in takes. Without, it is that bit alone, at bit 0,
// added in one lea to the next block's bits doubled: a shift more, but no
// copy of the bits it came from, which the kernels that classify ahead,
// short of registers, would make. Intel cores run the double shift on the
// port that the AVX-512 kernel's bit deposits and counts need.
template <bool double_shift = true> struct word_edits {
    using carry = std::uint64_t;

    std::uint64_t drop;
    std::uint64_t insert;
    std::uint64_t newline;
    std::uint64_t not_word;

    word_edits(block_masks m, carry incoming)
        : newline(m.newline),
          not_word(double_shift ? m.space | m.newline : m.space + m.newline) {
        std::uint64_t after_not_word = double_shift
                                           ? shift_in(not_word, incoming)
                                           : (not_word << 1) + incoming;
        drop = m.space & after_not_word;
        insert = m.newline & ~after_not_word;
    }

    static constexpr int carry_bit = double_shift ? 63 : 0;
    static carry carry_in(bool in_word) {
        return in_word ? 0 : std::uint64_t{1} << carry_bit;
    }
    static bool in_word_after(carry c) { return (c >> carry_bit) == 0; }
    carry carry_out() const { return double_shift ? not_word : not_word >> 63; }

    std::uint64_t newline_in(std::size_t /*block*/) const { return newline; }
    bool word_at(std::size_t i) const { return ((not_word >> i) & 1) == 0; }

    // The edits of the first `count` bytes, the rest counted as dropped.
    word_edits front(std::size_t count) const {
        word_edits e = *this;
        e.drop |= ~bits_below(count);
        e.insert &= bits_below(count);
        return e;
    }
};

// Bit scans of a block's masks for kernels without tzcnt and lzcnt; of a
// zero mask, 64.
struct plain_bit_scans {
    static std::size_t trailing_zeros(std::uint64_t mask) {
        return static_cast<std::size_t>(std::countr_zero(mask));
    }
    static std::size_t leading_zeros(std::uint64_t mask) {
        return static_cast<std::size_t>(std::countl_zero(mask));
    }
};

// What the kernels whose step is one block share: the step's bytes are
// read where they lie.
struct block_step : plain_bit_scans {
    static constexpr std::size_t step = wide_block;
    // Bytes past a step that emit may read.
    static constexpr std::size_t read_ahead = 0;
    static constexpr bool reload_to_emit = false;
    // The shortest tail worth a step on a padded copy, not the byte loop:
    // none, as the copy costs these kernels' loops registers, so instructions.
    static constexpr std::size_t min_tail = step;
};

// How a step's input pointer moves on: no_chain in the tool. In the
// benchmarks' latency form, output_chain, each step's input waits for the
// end of the previous step's output, through a zero the compiler cannot
// see, so that a step takes the chain from its loads to its output length.
//
// emitted<step>(p, next) is the step p that a loop classifying ahead emits
// while it classifies the one at next. In the tool that is next - step, so
// that the compiler keeps one pointer for both, not two that it copies
// from step to step, three instructions a block.
struct no_chain {
    static const char *next(const char *p, const char * /*q*/) { return p; }
    template <std::size_t step>
    static const char *emitted(const char * /*p*/, const char *next) {
        return next - step;
    }
};

struct output_chain {
    std::uintptr_t zero;
    const char *next(const char *p, const char *q) const {
        return p + (reinterpret_cast<std::uintptr_t>(q) & zero);
    }
    template <std::size_t step>
    static const char *emitted(const char *p, const char * /*next*/) {
        return p;
    }
};

// The column after a block's first `bytes` that the cut does not fall in:
// the bytes after their last newline, or the column moved on by them. A
// kernel may give its own form for a whole block.
template <class ops>
std::size_t column_after(std::size_t column, std::uint64_t newline,
                         std::size_t bytes = wide_block) {
    if constexpr (requires { ops::column_after(column, newline); }) {
        if (bytes == wide_block) {
            return ops::column_after(column, newline);
        }
    }
    newline &= bits_below(bytes);
    return newline != 0 ? bytes - wide_block + ops::leading_zeros(newline)
                        : column + bytes;
}

// The column after a step's first `count` bytes, all of them by default.
template <class ops, class edits>
std::size_t column_after_step(std::size_t column, const edits &e,
                              std::size_t count = ops::step) {
    for (std::size_t k = 0; k * wide_block < count; ++k) {
        column =
            column_after<ops>(column, e.newline_in(k),
                              std::min(count - k * wide_block, wide_block));
    }
    return column;
}

// Where the 999-byte cut falls in a step, as the count of the step's bytes
// before it; 0 when it falls in none. Only a chunk that the step can take
// to the limit needs a look at each block's first newline (of none, 64
// bytes on). Marked unlikely on the test itself, so that every loop lays
// the cut out of line.
template <class ops, class edits>
std::size_t cut_in(std::size_t column, const edits &e) {
    if (column >= chunk_limit - ops::step) [[unlikely]] {
        for (std::size_t k = 0; k < ops::step / wide_block; ++k) {
            std::uint64_t newline = e.newline_in(k);
            if (column + ops::trailing_zeros(newline) >= chunk_limit) {
                return k * wide_block + chunk_limit - column;
            }
            column = column_after<ops>(column, newline);
        }
    }
    return 0;
}

// Where tidy_wide stands: the step it takes next, where that step's output
// goes, and the column and the carry after the steps before. Kept in a
// local of tidy_wide's: the compiler cannot tell that stores through out
// leave the caller's state alone.
template <class ops> struct wide_cursor {
    using edits = typename ops::edits;

    const char *in;
    char *out;
    std::size_t column;
    typename edits::carry carried;

    // At the start of a block: its input and output, and the state that the
    // block before it left.
    wide_cursor(const char *block_in, char *block_out, const tidy_state &state)
        : in(block_in), out(block_out), column(state.column),
          carried(edits::carry_in(state.in_word)) {}

    // Emits the step at in up to the cut, ends the chunk and moves on to
    // the cut, where a chunk starts.
    void take_cut(const edits &e, std::size_t cut) {
        bool after_word = e.word_at(cut - 1);
        out = put_chunk_end(ops::emit(in, out, e.front(cut)), after_word);
        carried = edits::carry_in(false);
        column = 0;
        in += cut;
    }

    // Counts the step at in, whose edits are e, as taken: the column and
    // the carry after it.
    void count_step(const edits &e) {
        column = column_after_step<ops>(column, e);
        carried = e.carry_out();
    }
};

// The transform of in[0..n) in steps of ops::step bytes. Reads only
// in[0..n). A step writes at most ops::overreach bytes past its own output,
// which the bound leaves room for.
//
// A kernel whose step waits long from its loads to its stores, and which
// knows a step's output length once it is prepared (ops::classify_ahead),
// classifies and prepares the next step before it emits this one: the
// stores then have what they need when they come into the core, rather
// than wait in its window behind the step's whole chain.
template <class ops, class chain>
std::size_t tidy_wide(tidy_state &state, const char *in, std::size_t n,
                      char *out, chain link) {
    using edits = typename ops::edits;
    using carry = typename edits::carry;
    constexpr std::size_t step = ops::step;
    // cut_in finds at most one cut a step, which a step shorter than a
    // chunk holds; and the bound leaves room for the kernel's stores.
    static_assert(step < chunk_limit);
    static_assert(ops::overreach <= tidy_output_overreach);
    // Named as writable, which the cursor's constructor, a call that
    // depends on ops, does not say to clang-tidy.
    char *const block_out = out;
    wide_cursor<ops> at(in, block_out, state);
    // Just past the last place where a whole step, with what emit reads
    // past it, starts; and the end of the input.
    const char *const past_last_step = reach_end(in, n, step + ops::read_ahead);
    const char *const in_end = in + n;
    if constexpr (!ops::classify_ahead) {
        while (at.in < past_last_step) {
            edits e(ops::classify(at.in), at.carried);
            if (std::size_t cut = cut_in<ops>(at.column, e); cut != 0)
                [[unlikely]] {
                at.take_cut(e, cut);
            } else {
                at.out = ops::emit(at.in, at.out, e);
                at.count_step(e);
                at.in += step;
            }
            at.in = link.next(at.in, at.out);
        }
    } else if (at.in < past_last_step) {
        edits e(ops::classify(at.in), at.carried);
        // Takes the cut if it falls in the step at in, and classifies the
        // step that starts at the cut; false when no whole step is left.
        auto cut_and_go_on = [&] {
            at.take_cut(e, cut_in<ops>(at.column, e));
            at.in = link.next(at.in, at.out);
            if (at.in >= past_last_step) {
                return false;
            }
            e = edits(ops::classify(at.in), at.carried);
            return true;
        };
        // The step after a cut starts a chunk, so no cut falls in it.
        if (cut_in<ops>(at.column, e) == 0 || cut_and_go_on()) {
            // Each round emits the step at in, prepared in the round
            // before, once the next step is classified.
            auto ready = ops::prepare(e);
            at.count_step(e);
            std::size_t length = ops::output_length(ready);
            const char *next = link.next(at.in + step, at.out + length);
            // One round: emits the step at in (ready_in) and prepares the
            // next (ready_next, carry_next); false when a cut leaves none.
            auto round = [&](carry carry_in, const auto &ready_in,
                             carry &carry_next, auto &ready_next) {
                e = edits(ops::classify(next), carry_in);
                // A step whose lanes take more registers than there are
                // to keep from its classification a round before is loaded
                // again: the compiler may not take next for the pointer it
                // classified.
                if constexpr (ops::reload_to_emit) {
                    opaque(next);
                }
                ops::emit(link.template emitted<step>(at.in, next), at.out,
                          ready_in);
                at.out += length;
                at.in = next;
                if (cut_in<ops>(at.column, e) != 0 && !cut_and_go_on())
                    [[unlikely]] {
                    carry_next = at.carried;
                    return false;
                }
                ready_next = ops::prepare(e);
                at.column = column_after_step<ops>(at.column, e);
                carry_next = e.carry_out();
                length = ops::output_length(ready_next);
                next = link.next(at.in + step, at.out + length);
                return true;
            };
            // Two rounds a turn, each with its own carry and prepared
            // step: GCC does not unroll a loop with the cut in it, and a
            // loop of one round ran slower; with one carry and one prepared
            // step for both, GCC copied them, an instruction a step.
            auto other_ready = ready;
            carry other_carry = at.carried;
            // Emits the last whole step, and takes the carry after it.
            auto emit_last = [&](const auto &ready_last, carry carry_last) {
                ops::emit(at.in, at.out, ready_last);
                at.out += length;
                at.in = next;
                at.carried = carry_last;
            };
            for (;;) {
                if (next >= past_last_step) {
                    emit_last(ready, at.carried);
                    break;
                }
                if (!round(at.carried, ready, other_carry, other_ready)) {
                    break;
                }
                if (next >= past_last_step) {
                    emit_last(other_ready, other_carry);
                    break;
                }
                if (!round(other_carry, other_ready, at.carried, ready)) {
                    break;
                }
            }
        }
    }
    // The tail, too short for a step, is taken as the front of a copy of
    // it padded to one, unless the chunk could end in it or it is too
    // short to pay for the copy: the byte loop takes those.
    bool in_word = edits::in_word_after(at.carried);
    auto rest = static_cast<std::size_t>(in_end - at.in);
    if constexpr (ops::min_tail < step) {
        if (rest >= ops::min_tail && rest < step &&
            at.column + rest < chunk_limit) {
            alignas(64) std::array<char, step + ops::read_ahead> copy{};
            std::memcpy(copy.data(), at.in, rest);
            edits e(ops::classify(copy.data()), at.carried);
            at.out = ops::emit(copy.data(), at.out, e.front(rest));
            at.column = column_after_step<ops>(at.column, e, rest);
            in_word = e.word_at(rest - 1);
            at.in += rest;
            rest = 0;
        }
    }
    state = tidy_state{at.column, in_word};
    auto done = static_cast<std::size_t>(at.out - block_out);
    return done + tidy_block_portable(state, at.in, rest, at.out);
}

// The shuffle kernels (SSSE3, AVX2, NEON) turn each 8-byte group of a
// block into its output with one byte shuffle, on one path for every
// block: no branch on the data is left but the cut. The shuffle's source
// is the group's 8 bytes and spaces, so that one table entry both drops
// bytes and writes the space before a newline. The entry's offset is one
// multiply-add of the group's key, its drop and insert bits. On x86-64 the
// entry's last four bytes, which no output needs, hold the group's output
// count, in the same cache line; the NEON kernel sums popcounts.
//
// The table is read-only data, which runs share through the page cache;
// a run touches only the lines its keys select. Rows of 256 entries lie a
// page and one line apart, so that the entry that drops nothing, the one
// prose uses most, falls in a cache set of its own in every row.
//
// A small core pays for the wait from a block's loads to its stores. So
// the offsets go to general registers by moves, not through memory, and
// the kernels that know a block's length from its masks classify ahead.
// doc/performance.md has each version's figures and the designs not kept.
constexpr std::size_t group_bytes = 8;

// A group's output is at most 12 bytes: a newline that gets a space needs
// a word byte before it, so at most every other byte of a group grows.
constexpr std::size_t max_group_output = group_bytes + group_bytes / 2;

struct alignas(16) group_shuffle {
    // Byte k of the output is byte from[k] of the source; the rest select
    // nothing and only write bytes past the output.
    std::array<std::uint8_t, 16> from;
};
static_assert(max_group_output <=
              std::tuple_size_v<decltype(group_shuffle::from)>);

// Where an entry keeps its output count, as 32 bits, in a layout with
// counts: past every byte that can be output.
constexpr std::size_t count_at = 12;
static_assert(max_group_output <= count_at);

// Keys that blocks can give: a byte dropped or widened is not both, and a
// widened newline follows a word byte, so neither a dropped byte nor
// another widened newline comes just before it in the same group. Of the
// 256 * 256 keys, 1393 can be reached, in 55 rows of insert bits.
constexpr bool reachable_group(unsigned drop, unsigned insert) {
    return (drop & insert) == 0 && (insert & (insert << 1)) == 0 &&
           (insert & (drop << 1)) == 0;
}

// Entries from one row of insert bits to the next: 256 and one line.
constexpr std::size_t row_entries = 256 + 64 / sizeof(group_shuffle);

// How a kernel's table is laid out. `space` is the source byte a shuffle
// takes for the space before a newline: on x86-64 the first of the spaces
// after the group; on AArch64 the space itself, an index past the source,
// which leaves that byte of the destination as it was. With `counts`, each
// entry holds its output count at count_at. A key's entry is drop +
// row_entries * insert. NEON finds key + key / 64 in one shifting add, with
// key = keep + 256 * insert (keep the complement of drop): a gap a quarter
// row, and the row read the other way.
struct shuffle_layout {
    std::uint8_t space;
    bool counts;
    bool quarter_gaps = false;
    bool by_keep = false;
    // With odd_at, each key also has an entry that odd_at entries on
    // selects from the upper half of its source: with it, a group that
    // starts 8 bytes into a 16-byte lane is shuffled out of the lane as
    // loaded, rather than out of a load of its own.
    std::size_t odd_at = 0;

    // Low entries a row between its gaps, with quarter_gaps.
    static constexpr unsigned gap_every = 256 / (row_entries - 256);

    constexpr std::size_t index(unsigned drop, unsigned insert) const {
        unsigned low = by_keep ? ~drop & 0xffU : drop;
        return low + (quarter_gaps ? low / gap_every : 0) +
               row_entries * insert;
    }
};

// Calls visit(drop, insert) for every key that blocks can give.
template <class visitor> constexpr void for_each_reachable_key(visitor visit) {
    for (unsigned insert = 0; insert < 256; ++insert) {
        for (unsigned drop = 0; drop < 256; ++drop) {
            if (reachable_group(drop, insert)) {
                visit(drop, insert);
            }
        }
    }
}

// One past the last entry that a reachable key selects: the table ends
// there, at the key that widens every other byte and drops nothing.
constexpr std::size_t table_entries(shuffle_layout layout) {
    std::size_t end = 0;
    for_each_reachable_key([&](unsigned drop, unsigned insert) {
        end = std::max(end, layout.index(drop, insert) + layout.odd_at + 1);
    });
    return end;
}

// The layout with its odd forms at the least distance on at which none
// falls on a key's own entry: they then fill the gaps between the even
// forms, in a table no longer than it need be.
template <shuffle_layout even> constexpr shuffle_layout with_odd_forms() {
    constexpr std::size_t words = table_entries(even) / 64 + 2;
    std::array<std::uint64_t, words> used{};
    for_each_reachable_key([&](unsigned drop, unsigned insert) {
        std::size_t at = even.index(drop, insert);
        used[at / 64] |= std::uint64_t{1} << (at % 64);
    });
    shuffle_layout layout = even;
    for (layout.odd_at = 1;; ++layout.odd_at) {
        std::size_t skip = layout.odd_at / 64;
        unsigned shift = layout.odd_at % 64;
        bool clash = false;
        for (std::size_t w = 0; w + skip + 1 < words && !clash; ++w) {
            std::uint64_t moved = used[w + skip] >> shift;
            if (shift != 0) {
                moved |= used[w + skip + 1] << (64 - shift);
            }
            clash = (moved & used[w]) != 0;
        }
        if (!clash) {
            return layout;
        }
    }
}

template <shuffle_layout layout>
constexpr group_shuffle make_shuffle(unsigned drop, unsigned insert,
                                     unsigned first = 0) {
    group_shuffle shuffle{};
    shuffle.from.fill(layout.space);
    std::size_t k = 0;
    for (unsigned bit = 0; bit < group_bytes; ++bit) {
        if (((insert >> bit) & 1U) != 0) {
            shuffle.from[k++] = layout.space;
        }
        if (((drop >> bit) & 1U) == 0) {
            shuffle.from[k++] = static_cast<std::uint8_t>(first + bit);
        }
    }
    if constexpr (layout.counts) {
        // Little-endian, as on every x86-64.
        shuffle.from[count_at] = static_cast<std::uint8_t>(k);
        for (std::size_t b = count_at + 1; b < shuffle.from.size(); ++b) {
            shuffle.from[b] = 0;
        }
    }
    return shuffle;
}

// Entries that no key reaches stay zero, and no run ever reads them.
template <shuffle_layout layout> struct alignas(64) shuffle_table {
    std::array<group_shuffle, table_entries(layout)> entry{};

    constexpr shuffle_table() {
        for_each_reachable_key([this](unsigned drop, unsigned insert) {
            std::size_t at = layout.index(drop, insert);
            entry[at] = make_shuffle<layout>(drop, insert);
            if constexpr (layout.odd_at != 0) {
                put_odd(at + layout.odd_at,
                        make_shuffle<layout>(drop, insert, group_bytes));
            }
        });
    }

  private:
    // The odd forms go in the even forms' unused entries: one that would
    // overwrite an entry stops the table compiling, as abort cannot be
    // evaluated as a constant.
    constexpr void put_odd(std::size_t at, const group_shuffle &shuffle) {
        if (entry[at].from != decltype(group_shuffle::from){}) {
            std::abort();
        }
        entry[at] = shuffle;
    }
};

template <shuffle_layout layout>
constexpr shuffle_table<layout> group_shuffles{};

// Whether f(drop, insert) holds for every key that blocks can give.
template <class predicate> constexpr bool every_reachable_key(predicate f) {
    bool all = true;
    for_each_reachable_key(
        [&](unsigned drop, unsigned insert) { all = all && f(drop, insert); });
    return all;
}

// The plain building blocks, in portable C++: 8-byte words compared all at
// once with carry-free arithmetic, and bytes moved one at a time.
struct word_ops : block_step {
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
                word = __builtin_bswap64(word);
            }
            m.space |= byte_mask(word, ' ') << (8 * g);
            m.newline |= byte_mask(word, '\n') << (8 * g);
        }
        return m;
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

    using edits = word_edits<>;
    static constexpr bool classify_ahead = false;
    static constexpr std::size_t read_ahead = wide_block;
    // The copy after a block's last insert may end 63 bytes past its output.
    static constexpr std::size_t overreach = wide_block;

    // Without a byte shuffle, a block with nothing to drop, as in most
    // prose, is copied whole, each newline that ends a word moving the rest
    // one byte on; any other block is packed 16 bytes at a time. Writes at
    // most 3 * wide_block bytes from out.
    static char *emit(const char *in, char *out, const edits &e) {
        std::uint64_t insert = e.insert;
        if (e.drop == 0) {
            std::memcpy(out, in, wide_block);
            std::size_t shift = 0;
            for (; insert != 0; insert &= insert - 1) {
                auto at = static_cast<std::size_t>(std::countr_zero(insert));
                out[at + shift] = ' ';
                ++shift;
                // A copy of fixed size is a few moves; it may read into
                // the block after this one.
                std::memcpy(out + at + shift, in + at, wide_block);
            }
            return out + wide_block + shift;
        }
        std::uint64_t keep = ~e.drop;
        std::size_t o = 0;
        if (insert == 0) {
            for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
                o += pack16(
                    out + o, in + 16 * lane,
                    static_cast<unsigned>((keep >> (16 * lane)) & 0xffff));
            }
            return out + o;
        }
        for (std::size_t lane = 0; lane < wide_block / 16; ++lane) {
            auto lane_keep =
                static_cast<unsigned>((keep >> (16 * lane)) & 0xffff);
            auto lane_insert =
                static_cast<unsigned>((insert >> (16 * lane)) & 0xffff);
            const char *lane_in = in + 16 * lane;
            for (; lane_insert != 0; lane_insert &= lane_insert - 1) {
                unsigned below_insert = (lane_insert & (0U - lane_insert)) - 1;
                o += pack16(out + o, lane_in, lane_keep & below_insert);
                out[o++] = ' ';
                lane_keep &= ~below_insert;
            }
            o += pack16(out + o, lane_in, lane_keep);
        }
        return out + o;
    }
};

#if defined(__x86_64__)

// Adds a group's 32-bit output count to the block's length in one add from
// memory. In C++, added to a 64-bit length it costs a load and an add; to
// a 32-bit one, a copy that widens it for the next store's address, though
// the add has cleared the upper half. A block's length is far below 2^32.
inline void add_count(std::uint64_t &length, const char *count) {
    asm("addl %1, %k0"
        : "+r"(length)
        : "m"(*reinterpret_cast<const std::uint32_t *>(count)));
}

// SSE2 is part of x86-64 and finds the bytes; the shuffle needs SSSE3
// (pshufb). Each kernel's target features, for its primitives and its
// entry in the list of kernels, are named once, by its ops.
#define TASK2B_SSSE3_FEATURES "ssse3"
struct ssse3_ops : block_step {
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

    using edits = word_edits<>;
    static constexpr shuffle_layout layout{.space = group_bytes,
                                           .counts = true};

    // Each group's entry as a byte offset in the table, in 32 bits.
    using block_entries = std::array<std::uint32_t, wide_block / group_bytes>;
    // The eight groups' keys as bytes, drop then insert for each group.
    [[gnu::target("ssse3")]] static __m128i group_keys(std::uint64_t drop,
                                                       std::uint64_t insert) {
        return _mm_unpacklo_epi8(
            _mm_cvtsi64_si128(static_cast<long long>(drop)),
            _mm_cvtsi64_si128(static_cast<long long>(insert)));
    }

    // The weights of a key's two bytes, widened to 16 bits, in its entry's
    // offset: pmaddwd adds drop * 16 and insert * the row's bytes, in 32
    // bits from weights of 16, signed.
    static constexpr int row_bytes = row_entries * sizeof(group_shuffle);
    static_assert(row_bytes <= INT16_MAX);
    static_assert(every_reachable_key([](unsigned drop, unsigned insert) {
        return (layout.index(drop, insert) + 1) * sizeof(group_shuffle) <=
               UINT32_MAX;
    }));
    [[gnu::target("ssse3")]] static __m128i offset_weights() {
        return _mm_set1_epi32(static_cast<int>(sizeof(group_shuffle)) |
                              row_bytes << 16);
    }

    // The offsets of groups 0-3 and 4-7.
    struct prepared {
        __m128i low;
        __m128i high;
    };

    [[gnu::target("ssse3")]] static prepared prepare(const edits &e) {
        __m128i keys = group_keys(e.drop, e.insert);
        const __m128i zero = _mm_setzero_si128();
        return {
            _mm_madd_epi16(_mm_unpacklo_epi8(keys, zero), offset_weights()),
            _mm_madd_epi16(_mm_unpackhi_epi8(keys, zero), offset_weights())};
    }

    // SSSE3 has no pextrd: the offsets come out two at a time.
    [[gnu::target("ssse3")]] static block_entries
    entries_of(const prepared &offsets) {
        block_entries entries{};
        for (std::size_t k = 0; k < entries.size() / 2; ++k) {
            __m128i v = k < 2 ? offsets.low : offsets.high;
            auto pair = static_cast<std::uint64_t>(
                _mm_cvtsi128_si64(k % 2 == 0 ? v : _mm_unpackhi_epi64(v, v)));
            entries[2 * k] = static_cast<std::uint32_t>(pair);
            entries[2 * k + 1] = static_cast<std::uint32_t>(pair >> 32);
        }
        return entries;
    }

    // Without popcnt the block's length is the sum of its groups' counts,
    // known only once the block is emitted.
    static constexpr bool classify_ahead = false;
    // Each group's 16-byte store, past the output it ends.
    static constexpr std::size_t overreach = 16;

    // Returns the end of the block's output; writes up to 16 bytes past it.
    // The entries and the block's length come from `self`, the kernel's
    // own ops.
    template <class self>
    [[gnu::target("ssse3")]] static char *
    emit_groups(const char *in, char *out,
                const typename self::prepared &ready) {
        const block_entries entries = self::entries_of(ready);
        const auto *table =
            reinterpret_cast<const char *>(group_shuffles<layout>.entry.data());
        // Loading a group into the low half keeps these in the high half.
        const __m128 spaces = _mm_castsi128_ps(_mm_set1_epi8(' '));
        // The counts' own base, not seen as the table's: the compiler would
        // otherwise add the offset to the table once for both loads, one
        // instruction a group more than two scaled address operands.
        const char *counts = table + count_at;
        opaque(counts);
        std::uint64_t length = 0;
        for (std::size_t g = 0; g < entries.size(); ++g) {
            const std::uint64_t at = entries[g];
            __m128i source = _mm_castps_si128(_mm_loadl_pi(
                spaces, reinterpret_cast<const __m64 *>(in + group_bytes * g)));
            __m128i shuffle =
                _mm_load_si128(reinterpret_cast<const __m128i *>(table + at));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + length),
                             _mm_shuffle_epi8(source, shuffle));
            if (g == 0) {
                std::uint32_t first = 0;
                std::memcpy(&first, counts + at, sizeof first);
                length = first;
            } else if (!self::classify_ahead || g + 1 < entries.size()) {
                add_count(length, counts + at);
            }
        }
        if constexpr (self::classify_ahead) {
            return out + self::output_length(ready);
        }
        return out + length;
    }

    [[gnu::target("ssse3")]] static char *emit(const char *in, char *out,
                                               const edits &e) {
        return emit_groups<ssse3_ops>(in, out, prepare(e));
    }
};

#define TASK2B_AVX2_FEATURES "avx2,bmi,lzcnt,popcnt"
struct avx2_ops : ssse3_ops {
    // Of a zero mask, 64. The instructions give that themselves, so no
    // branch on the mask is left for the compiler to add.
    [[gnu::target("bmi")]] static std::size_t
    trailing_zeros(std::uint64_t mask) {
        return _tzcnt_u64(mask);
    }
    [[gnu::target("lzcnt")]] static std::size_t
    leading_zeros(std::uint64_t mask) {
        return _lzcnt_u64(mask);
    }

    // lzcnt sets the carry flag of a zero mask, which the choice takes
    // as it is, and writes over the mask, which no later step needs.
    static std::size_t column_after(std::size_t column, std::uint64_t newline) {
        std::size_t after = 0;
        asm("lzcnt %[newline], %[newline]\n\t"
            "lea %c[block](%[column]), %[after]\n\t"
            "cmovnc %[newline], %[after]"
            : [after] "=r"(after), [newline] "+r"(newline)
            : [column] "r"(column), [block] "i"(wide_block)
            : "cc");
        return after;
    }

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

    // The groups' offsets, in two halves: returned by value, a 32-byte
    // vector wants a frame aligned to 32 bytes, which tidy_wide, built
    // without AVX where it is not inlined, need not give. And the block's
    // length from its masks, a few instructions from its loads rather than
    // at the end of the groups' counts.
    struct prepared {
        __m128i low;
        __m128i high;
        std::size_t length;
    };

    using edits = word_edits<false>;
    [[gnu::target("avx2,popcnt")]] static prepared prepare(const edits &e) {
        const std::uint64_t drop = e.drop;
        const std::uint64_t insert = e.insert;
        __m256i offsets =
            _mm256_madd_epi16(_mm256_cvtepu8_epi16(group_keys(drop, insert)),
                              _mm256_broadcastsi128_si256(offset_weights()));
        return {_mm256_castsi256_si128(offsets),
                _mm256_extracti128_si256(offsets, 1),
                wide_block - static_cast<std::size_t>(std::popcount(drop)) +
                    static_cast<std::size_t>(std::popcount(insert))};
    }

    [[gnu::target("avx2")]] static block_entries
    entries_of(const prepared &ready) {
        // Whole vectors, as far as the compiler can tell: otherwise it may
        // split a prepared block into its lanes, and then make each lane
        // out of the vectors by a shift, an instruction more an offset.
        __m128i low = ready.low;
        __m128i high = ready.high;
        opaque(low);
        opaque(high);
        return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(low)),
                static_cast<std::uint32_t>(_mm_extract_epi32(low, 1)),
                static_cast<std::uint32_t>(_mm_extract_epi32(low, 2)),
                static_cast<std::uint32_t>(_mm_extract_epi32(low, 3)),
                static_cast<std::uint32_t>(_mm_cvtsi128_si32(high)),
                static_cast<std::uint32_t>(_mm_extract_epi32(high, 1)),
                static_cast<std::uint32_t>(_mm_extract_epi32(high, 2)),
                static_cast<std::uint32_t>(_mm_extract_epi32(high, 3))};
    }

    // The block's length is known once it is prepared, before it is
    // emitted.
    static constexpr bool classify_ahead = true;
    static std::size_t output_length(const prepared &ready) {
        return ready.length;
    }

    [[gnu::target("avx2")]] static char *emit(const char *in, char *out,
                                              const prepared &ready) {
        return emit_groups<avx2_ops>(in, out, ready);
    }
    [[gnu::target("avx2,popcnt")]] static char *emit(const char *in, char *out,
                                                     const edits &e) {
        return emit(in, out, prepare(e));
    }
};

// AVX-512 with VBMI2 (Intel from Ice Lake, AMD from Zen 4) needs no table:
// each input byte gets two slots, the space that may go before it and the
// byte itself, and one compress a half block keeps the slots to keep. A
// two-source byte permute a half fills the slots, and two bit deposits
// interleave the insert and keep bits into each half's slot mask.
#define TASK2B_AVX512_FEATURES                                                 \
    "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt"
struct avx512_ops : avx2_ops {
    static constexpr bool classify_ahead = false;
    [[gnu::target(TASK2B_AVX512_FEATURES)]] static block_masks
    classify(const char *in) {
        __m512i v = _mm512_loadu_si512(in);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'))};
    }

    // Slot i of half h takes, when i is odd, byte 32 * h + i / 2 of the
    // block, else the space: index 64 selects the first byte of the second
    // source, a vector of spaces.
    static constexpr auto slot_sources = [] {
        std::array<std::array<std::uint8_t, 64>, 2> from{};
        for (std::size_t h = 0; h < 2; ++h) {
            for (std::size_t i = 0; i < 64; ++i) {
                from[h][i] =
                    static_cast<std::uint8_t>(i % 2 != 0 ? 32 * h + i / 2 : 64);
            }
        }
        return from;
    }();

    // Returns the end of the block's output; writes up to 64 bytes past it.
    static constexpr std::size_t overreach = 64;
    [[gnu::target(TASK2B_AVX512_FEATURES)]] static char *
    emit(const char *in, char *out, const edits &e) {
        const std::uint64_t insert = e.insert;
        constexpr std::uint64_t even = 0x5555555555555555ULL;
        constexpr std::uint64_t odd = even << 1;
        const __m512i bytes = _mm512_loadu_si512(in);
        const __m512i spaces = _mm512_set1_epi8(' ');
        const std::uint64_t keep = ~e.drop;
        char *o = out;
        for (std::size_t h = 0; h < 2; ++h) {
            __m512i slots = _mm512_permutex2var_epi8(
                bytes, _mm512_loadu_si512(slot_sources[h].data()), spaces);
            std::uint64_t kept = _pdep_u64(insert >> (32 * h), even) |
                                 _pdep_u64(keep >> (32 * h), odd);
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, slots));
            o += std::popcount(kept);
        }
        return o;
    }
};

#endif

#if defined(__aarch64__)

// The NEON kernel's step is a pair of blocks, each block's masks and edits
// in one half of a vector, the first's in the low half: one instruction
// does for both blocks what it would do for one, which the in-order
// Cortex-A55, paying for every instruction, needs. The table holds each
// key's shuffle twice, the second for a group in the upper half of its
// 16-byte lane, so that no group needs a load of its own; a run then reads
// about twice as many of the table's lines.
struct neon_pair_masks {
    uint64x2_t not_space;
    uint64x2_t newline;
};

// Two blocks' edits, each block's in its half. The bits are the complements
// of word_edits': kept bytes where those are dropped ones, word bits where
// those are not-word ones, as the table is read by kept bytes, whose
// popcount is a group's count. The carry is the word bits of the pair
// before, whose second half's top bit is the last byte's.
struct neon_pair_edits {
    using carry = uint64x2_t;

    uint64x2_t keep;
    uint64x2_t insert;
    uint64x2_t newline;
    uint64x2_t word;

    neon_pair_edits(neon_pair_masks m, carry incoming)
        : newline(m.newline), word(vbicq_u64(m.not_space, m.newline)) {
        // Each block's bit j is the word bit of its byte j - 1, and bit 0
        // the last word bit of the block before it.
        uint64x2_t last_before = vshrq_n_u64(vextq_u64(incoming, word, 1), 63);
        uint64x2_t after_word = vsliq_n_u64(last_before, word, 1);
        keep = vorrq_u64(m.not_space, after_word);
        insert = vandq_u64(m.newline, after_word);
    }

    static carry carry_in(bool in_word) {
        return vdupq_n_u64(in_word ? std::uint64_t{1} << 63 : 0);
    }
    static bool in_word_after(carry c) {
        return (vgetq_lane_u64(c, 1) >> 63) != 0;
    }
    carry carry_out() const { return word; }

    std::uint64_t newline_in(std::size_t block) const {
        return block == 0 ? vgetq_lane_u64(newline, 0)
                          : vgetq_lane_u64(newline, 1);
    }
    bool word_at(std::size_t i) const {
        std::uint64_t bits =
            i < wide_block ? vgetq_lane_u64(word, 0) : vgetq_lane_u64(word, 1);
        return ((bits >> (i % wide_block)) & 1) != 0;
    }

    // The edits of the first `count` bytes, the rest counted as dropped.
    neon_pair_edits front(std::size_t count) const {
        std::uint64_t second =
            count > wide_block ? bits_below(count - wide_block) : 0;
        uint64x2_t live =
            vcombine_u64(vcreate_u64(bits_below(count)), vcreate_u64(second));
        neon_pair_edits e = *this;
        e.keep = vandq_u64(keep, live);
        e.insert = vandq_u64(insert, live);
        return e;
    }
};

// The NEON kernel's index of a key, keep + 256 * insert: layout.index, as
// one shifting add of 16-bit lanes makes it.
constexpr int neon_gap_shift = std::countr_zero(shuffle_layout::gap_every);
constexpr unsigned neon_key_index(unsigned keep, unsigned insert) {
    unsigned key = keep + 256 * insert;
    return key + (key >> neon_gap_shift);
}

struct neon_ops : plain_bit_scans {
    static constexpr std::size_t step = 2 * wide_block;
    static constexpr std::size_t read_ahead = 0;
    static constexpr bool classify_ahead = true;
    static constexpr bool reload_to_emit = true;
    // Each group's 16-byte store, past the output it ends.
    static constexpr std::size_t overreach = 16;
    // Counted under qemu-user, a tail through the copy took about 310
    // instructions whatever its length, the byte loop about 16 a byte.
    static constexpr std::size_t min_tail = 12;
    using edits = neon_pair_edits;

    // Four 16-byte lanes from `bytes`, in four loads, which GCC pairs, and
    // not one ld1 of four registers, which holds the load pipe of the
    // in-order Cortex-A55 longer (doc/performance.md).
    static uint8x16x4_t load_lanes(const std::uint8_t *bytes) {
        return {vld1q_u8(bytes), vld1q_u8(bytes + 16), vld1q_u8(bytes + 32),
                vld1q_u8(bytes + 48)};
    }

    struct pair_lanes {
        uint8x16x4_t first;
        uint8x16x4_t second;
    };
    static pair_lanes load(const char *in) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(in);
        return {load_lanes(bytes), load_lanes(bytes + wide_block)};
    }

    // AArch64 has no movemask. Each byte's compare keeps its own bit of its
    // group's mask byte, and three rounds of pairwise adds sum each group's
    // bits into a byte, the first block's in the low half. This heads the
    // chain that the next pair waits for: four-way loads, table lookups and
    // shifting adds take fewer instructions but made that chain far longer.
    static neon_pair_masks classify(const char *in) {
        const pair_lanes lanes = load(in);
        // Byte k of each group keeps bit k of the group's mask byte.
        const uint8x16_t bit_of_byte =
            vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201ULL));
        auto newline_bits = [&](uint8x16_t lane) {
            return vandq_u8(vceqq_u8(lane, vdupq_n_u8('\n')), bit_of_byte);
        };
        auto not_space_bits = [&](uint8x16_t lane) {
            return vbicq_u8(bit_of_byte, vceqq_u8(lane, vdupq_n_u8(' ')));
        };
        auto reduce = [&](auto bits) {
            auto block = [&](const uint8x16x4_t &lanes) {
                return vpaddq_u8(
                    vpaddq_u8(bits(lanes.val[0]), bits(lanes.val[1])),
                    vpaddq_u8(bits(lanes.val[2]), bits(lanes.val[3])));
            };
            return vreinterpretq_u64_u8(
                vpaddq_u8(block(lanes.first), block(lanes.second)));
        };
        return {reduce(not_space_bits), reduce(newline_bits)};
    }

    static constexpr shuffle_layout layout =
        with_odd_forms<shuffle_layout{.space = ' ',
                                      .counts = false,
                                      .quarter_gaps = true,
                                      .by_keep = true}>();

    // What a block's output needs once its edits are known: each group's
    // entry as a byte offset in the table, 32 bits each, two to a 64-bit
    // lane, and where each group's output ends, byte g for group g, which
    // also gives the block's length.
    struct prepared {
        uint64x2_t low_offsets;
        uint64x2_t high_offsets;
        std::uint64_t ends;
    };
    struct prepared_pair {
        prepared first;
        prepared second;
    };

    // The entry's offset in bytes, scaled from its index in one shift.
    static constexpr int entry_shift = std::countr_zero(sizeof(group_shuffle));
    static_assert(sizeof(group_shuffle) == 1U << entry_shift);
    static_assert(table_entries(layout) * sizeof(group_shuffle) <= UINT32_MAX);

    // One block's offsets from its keys, widened to 32 bits and scaled in
    // one step each: GCC adds a shift of its own for each scaled 16-byte
    // load.
    static prepared prepare_block(uint8x16_t keys, std::uint64_t counts) {
        uint16x8_t index =
            vsraq_n_u16(vreinterpretq_u16_u8(keys), vreinterpretq_u16_u8(keys),
                        neon_gap_shift);
        return {vreinterpretq_u64_u32(
                    vshll_n_u16(vget_low_u16(index), entry_shift)),
                vreinterpretq_u64_u32(vshll_high_n_u16(index, entry_shift)),
                counts * 0x0101010101010101ULL};
    }

    // A group's output is its kept bytes and its inserts: the popcounts of
    // its key's two bytes, added pairwise, give each group's count in a
    // byte, both blocks' in one add, and times 0x0101010101010101 byte g of
    // the product is the sum of the counts of groups 0 to g, where group
    // g's output ends: no end passes a byte, so none carries into the next.
    static_assert(max_group_output * (wide_block / group_bytes) <= 0xff);
    static prepared_pair prepare(const edits &e) {
        const uint64x2_t keep = e.keep;
        const uint64x2_t insert = e.insert;
        uint8x16_t first_keys =
            vzip1q_u8(vreinterpretq_u8_u64(keep), vreinterpretq_u8_u64(insert));
        uint8x16_t second_keys =
            vzip2q_u8(vreinterpretq_u8_u64(keep), vreinterpretq_u8_u64(insert));
        uint64x2_t counts = vreinterpretq_u64_u8(
            vpaddq_u8(vcntq_u8(first_keys), vcntq_u8(second_keys)));
        return {prepare_block(first_keys, vgetq_lane_u64(counts, 0)),
                prepare_block(second_keys, vgetq_lane_u64(counts, 1))};
    }

    // The bytes after the block's last newline, or the column moved on a
    // block: of no newline clz gives 64, whose bit 6 then adds the column,
    // in one multiply-add where a compare, an add and a select took three.
    static std::size_t column_after(std::size_t column, std::uint64_t newline) {
        std::size_t lead = leading_zeros(newline);
        return lead + (lead >> 6) * column;
    }

    static std::size_t output_length(const prepared &ready) {
        return ready.ends >> 56;
    }
    static std::size_t output_length(const prepared_pair &ready) {
        return output_length(ready.first) + output_length(ready.second);
    }

    // One 64-bit lane of v, in one move. With vgetq_lane_u64, GCC moves the
    // low half of a lane out a second time, as 32 bits of its own, where
    // that half is used alone as an offset.
    template <int lane> static std::uint64_t move_out(uint64x2_t v) {
        std::uint64_t x;
        asm("umov %x0, %1.d[%2]" : "=r"(x) : "w"(v), "i"(lane));
        return x;
    }

    // Returns the end of the block's output; writes up to 16 bytes past it.
    // Each group is shuffled out of the 16-byte lane that the
    // classification loaded: an even group by its key's entry, an odd one
    // (a lane's upper half) by the entry odd_at on. The offsets come out two
    // to a move, the high one shifted down: a move an offset loaded the one
    // vector pipe of a Neoverse N1 that takes them. The entry is also tbx's
    // destination: where it selects nothing it holds a space, which tbx
    // leaves, so no vector of spaces is copied for each group.
    static char *emit(const uint8x16x4_t &lanes, char *out,
                      const prepared &ready) {
        const auto *table = reinterpret_cast<const std::uint8_t *>(
            group_shuffles<layout>.entry.data());
        const auto *odd_table = reinterpret_cast<const std::uint8_t *>(
            group_shuffles<layout>.entry.data() + layout.odd_at);
        auto *q = reinterpret_cast<std::uint8_t *>(out);
        const std::array<std::uint64_t, wide_block / group_bytes / 2> pairs{
            move_out<0>(ready.low_offsets), move_out<1>(ready.low_offsets),
            move_out<0>(ready.high_offsets), move_out<1>(ready.high_offsets)};
        for (std::size_t g = 0; g < wide_block / group_bytes; ++g) {
            std::uint64_t pair = pairs[g / 2];
            auto offset =
                static_cast<std::uint32_t>(g % 2 == 0 ? pair : pair >> 32);
            uint8x16_t from =
                vld1q_u8((g % 2 == 0 ? table : odd_table) + offset);
            std::size_t start =
                g == 0 ? 0 : (ready.ends >> (8 * (g - 1))) & 0xff;
            vst1q_u8(q + start, vqtbx1q_u8(from, lanes.val[g / 2], from));
        }
        return out + output_length(ready);
    }

    static char *emit(const char *in, char *out, const prepared_pair &ready) {
        const pair_lanes lanes = load(in);
        emit(lanes.first, out, ready.first);
        return emit(lanes.second, out + output_length(ready.first),
                    ready.second);
    }
    static char *emit(const char *in, char *out, const edits &e) {
        return emit(in, out, prepare(e));
    }
};
static_assert(every_reachable_key([](unsigned drop, unsigned insert) {
    unsigned at = neon_key_index(~drop & 0xffU, insert);
    return at == neon_ops::layout.index(drop, insert) && at <= UINT16_MAX;
}));

#endif

// ---- The list of kernels ---------------------------------------------------

// What a kernel needs of the processor, as CPUID and XGETBV tell it, in the
// order detection asks: bits of ECX of leaf 1; of XCR0, the register states
// that the system saves; of EBX and ECX of leaf 7, subleaf 0; of ECX of
// leaf 0x80000001.
enum cpu_word : std::size_t {
    leaf1_ecx,
    xcr0,
    leaf7_ebx,
    leaf7_ecx,
    ext1_ecx,
    cpu_words
};
using cpu_bits = std::array<std::uint32_t, cpu_words>;

// Whether `have` holds every bit of `needs` in its first `words` words.
constexpr bool holds(const cpu_bits &have, const cpu_bits &needs,
                     std::size_t words = cpu_words) {
    for (std::size_t w = 0; w < words; ++w) {
        if ((have[w] & needs[w]) != needs[w]) {
            return false;
        }
    }
    return true;
}

constexpr cpu_bits operator|(cpu_bits a, const cpu_bits &b) {
    for (std::size_t w = 0; w < cpu_words; ++w) {
        a[w] |= b[w];
    }
    return a;
}

// What a target feature needs, by its name in a target attribute. A vector
// extension needs its registers saved by the system too: leaf 1's OSXSAVE
// says that XGETBV may be asked, and XCR0 which states it saves (SSE and
// AVX, bits 1 and 2; AVX-512's mask and upper registers, bits 5 to 7).
struct cpu_feature {
    const char *name;
    cpu_bits needs;
};
constexpr std::uint32_t osxsave_avx = 1U << 27 | 1U << 28;
constexpr std::uint32_t avx_state = 0x6;
constexpr std::uint32_t avx512_state = avx_state | 0xe0;
constexpr std::array<cpu_feature, 10> cpu_features{{
    {"ssse3", {1U << 9, 0, 0, 0, 0}},
    {"popcnt", {1U << 23, 0, 0, 0, 0}},
    {"lzcnt", {0, 0, 0, 0, 1U << 5}},
    {"bmi", {0, 0, 1U << 3, 0, 0}},
    {"bmi2", {0, 0, 1U << 8, 0, 0}},
    {"avx2", {osxsave_avx, avx_state, 1U << 5, 0, 0}},
    {"avx512f", {osxsave_avx, avx512_state, 1U << 16, 0, 0}},
    {"avx512bw", {osxsave_avx, avx512_state, 1U << 30, 0, 0}},
    {"avx512vbmi", {osxsave_avx, avx512_state, 0, 1U << 1, 0}},
    {"avx512vbmi2", {osxsave_avx, avx512_state, 0, 1U << 6, 0}},
}};

// What a target attribute's comma-separated features need, together. A
// feature not in the table stops the build, as abort cannot be evaluated
// as a constant.
constexpr cpu_bits needs_of(std::string_view features) {
    cpu_bits needs{};
    while (!features.empty()) {
        std::size_t comma = std::min(features.find(','), features.size());
        std::string_view name = features.substr(0, comma);
        const auto *known = std::find_if(
            cpu_features.begin(), cpu_features.end(),
            [name](const cpu_feature &f) { return name == f.name; });
        if (known == cpu_features.end()) {
            std::abort();
        }
        needs = needs | known->needs;
        features.remove_prefix(std::min(comma + 1, features.size()));
    }
    return needs;
}

// Each kernel's entry, for the list in task2b.h: whether this build holds
// it, what it needs of the processor, and its whole loop. The primary
// template is the byte loop, in every build, and each kernel that a build
// does not hold, which is then never available.
template <tidy_kernel kernel> struct kernel_entry {
    static constexpr bool built = kernel == tidy_kernel::portable;
    static constexpr const char *features = "";
    static constexpr cpu_bits needs{};
    template <class chain>
    static std::size_t run(tidy_state &state, const char *in, std::size_t n,
                           char *out, chain /*link*/) {
        return tidy_block_portable(state, in, n, out);
    }
};

// A wide kernel's entry, from its name, its primitives name##_ops, the
// attributes of its loop and its target features, if any: its loop is
// tidy_wide over those primitives in a function of its own,
// tidy_block_##name, compiled for those features and needing what they
// need. Restrict says there, where the loop is, that input and output never
// overlap, so that a step's loads may pass the stores before them (on
// tidy_wide it is lost). Flattened, a kernel's loop holds all its
// primitives; the word kernel's, flattened, took 8% more instructions.
#define TASK2B_KERNEL_ENTRY(name, loop_attributes, ...)                        \
    template <class chain>                                                     \
    __VA_OPT__([[gnu::target(__VA_ARGS__)]])                                   \
    loop_attributes std::size_t tidy_block_##name(                             \
        tidy_state &state, const char *__restrict in, std::size_t n,           \
        char *__restrict out, chain link) {                                    \
        return tidy_wide<name##_ops>(state, in, n, out, link);                 \
    }                                                                          \
    template <> struct kernel_entry<tidy_kernel::name> {                       \
        static constexpr bool built = true;                                    \
        static constexpr const char *features = "" __VA_ARGS__;                \
        static constexpr cpu_bits needs = needs_of(features);                  \
        template <class chain>                                                 \
        static constexpr auto run = tidy_block_##name<chain>;                  \
    };

TASK2B_KERNEL_ENTRY(word, )
#if defined(__x86_64__)
TASK2B_KERNEL_ENTRY(ssse3, [[gnu::flatten]], TASK2B_SSSE3_FEATURES)
TASK2B_KERNEL_ENTRY(avx2, [[gnu::flatten]], TASK2B_AVX2_FEATURES)
TASK2B_KERNEL_ENTRY(avx512, [[gnu::flatten]], TASK2B_AVX512_FEATURES)
#endif
// NEON is part of AArch64, so this kernel needs no features of its own and
// no run-time check.
#if defined(__aarch64__)
TASK2B_KERNEL_ENTRY(neon, [[gnu::flatten]])
#endif
#undef TASK2B_KERNEL_ENTRY

#define TASK2B_LISTED(name) tidy_kernel::name,
constexpr std::array listed_kernels{TASK2B_KERNELS(TASK2B_LISTED)};
#undef TASK2B_LISTED

#define TASK2B_BUILT(name) kernel_entry<tidy_kernel::name>::built,
constexpr std::array<bool, listed_kernels.size()> kernel_built{
    TASK2B_KERNELS(TASK2B_BUILT)};
#undef TASK2B_BUILT

#define TASK2B_NEEDS(name) kernel_entry<tidy_kernel::name>::needs,
// Of a stated type: GCC 12 deduces it, from these copies of class
// constants, into writable data.
constexpr std::array<cpu_bits, listed_kernels.size()> kernel_needs{
    TASK2B_KERNELS(TASK2B_NEEDS)};
#undef TASK2B_NEEDS

// Leaf 7 is asked only of a processor with AVX, which every such processor
// has; one whose highest leaf is below 7 may answer with another leaf's bits.
static_assert(std::all_of(kernel_needs.begin(), kernel_needs.end(),
                          [](const cpu_bits &needs) {
                              return (needs[leaf7_ebx] | needs[leaf7_ecx]) ==
                                         0 ||
                                     (needs[leaf1_ecx] & osxsave_avx) ==
                                         osxsave_avx;
                          }));

// The fastest kernel of this build that needs nothing of the processor:
// the one that a run too short to pay for detection takes.
constexpr tidy_kernel undetected_kernel = [] {
    tidy_kernel fastest = tidy_kernel::portable;
    for (std::size_t k = 0; k < listed_kernels.size(); ++k) {
        if (kernel_built[k] && kernel_needs[k] == cpu_bits{}) {
            fastest = listed_kernels[k];
        }
    }
    return fastest;
}();

// Whether a kernel built here needs a bit of the words [from, to) and has
// what it needs of the words before them: only then are they asked.
constexpr bool worth_asking(const cpu_bits &have, std::size_t from,
                            std::size_t to) {
    for (std::size_t k = 0; k < listed_kernels.size(); ++k) {
        const cpu_bits &needs = kernel_needs[k];
        bool wants = false;
        for (std::size_t w = from; w < to; ++w) {
            wants = wants || needs[w] != 0;
        }
        if (kernel_built[k] && wants && holds(have, needs, from)) {
            return true;
        }
    }
    return false;
}

// What the processor has of what the kernels need, asked by the tool's own
// code, each leaf once at most and only while a kernel can still use it:
// in a virtual machine each CPUID traps to the host (doc/performance.md).
// XGETBV is asked only once leaf 1 has said that it may be (OSXSAVE, which
// every need of XCR0 holds).
cpu_bits detect_cpu() {
    cpu_bits have{};
#if defined(__x86_64__)
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (worth_asking(have, leaf1_ecx, xcr0)) {
        __cpuid(1U, a, b, c, d);
        have[leaf1_ecx] = c;
    }
    if (worth_asking(have, xcr0, leaf7_ebx)) {
        asm("xgetbv" : "=a"(a), "=d"(d) : "c"(0U));
        have[xcr0] = a;
    }
    if (worth_asking(have, leaf7_ebx, ext1_ecx)) {
        __cpuid_count(7U, 0U, a, b, c, d);
        have[leaf7_ebx] = b;
        have[leaf7_ecx] = c;
    }
    if (worth_asking(have, ext1_ecx, cpu_words)) {
        __cpuid(0x80000001U, a, b, c, d);
        have[ext1_ecx] = c;
    }
#endif
    return have;
}

struct kernel_list {
    std::array<tidy_kernel, listed_kernels.size()> kernels{};
    std::size_t count = 0;
};

kernel_list detect_kernels() {
    const cpu_bits have = detect_cpu();
    kernel_list list;
    for (std::size_t k = 0; k < listed_kernels.size(); ++k) {
        if (kernel_built[k] && holds(have, kernel_needs[k])) {
            list.kernels[list.count++] = listed_kernels[k];
        }
    }
    return list;
}

// Found on first use, not before main, so that a run that never asks
// (a small input) executes no CPUID. Constant-initialized, with a flag of
// its own rather than a guard: the tool has one thread, and no C++ runtime
// to serve a guard.
constinit kernel_list available_kernels{};
constinit bool kernels_detected = false;

const kernel_list &detected_kernels() {
    if (!kernels_detected) {
        available_kernels = detect_kernels();
        kernels_detected = true;
    }
    return available_kernels;
}

// A first block shorter than this takes undetected_kernel: detection's
// CPUIDs would cost more than a faster kernel saves on it, as
// doc/performance.md works out.
constexpr std::size_t detect_threshold = std::size_t{8} * 1024;

// The kernel for a run whose first block holds first_block_size bytes.
tidy_kernel choose_kernel(std::size_t first_block_size) {
    if (first_block_size < detect_threshold) {
        return undetected_kernel;
    }
    const kernel_list &list = detected_kernels();
    return list.kernels[list.count - 1];
}

template <class chain>
std::size_t tidy_block_linked(tidy_kernel kernel, tidy_state &state,
                              const char *in, std::size_t n, char *out,
                              chain link) {
    switch (kernel) {
#define TASK2B_RUN(name)                                                       \
    case tidy_kernel::name:                                                    \
        return kernel_entry<tidy_kernel::name>::run<chain>(state, in, n, out,  \
                                                           link);
        TASK2B_KERNELS(TASK2B_RUN)
#undef TASK2B_RUN
    }
    return tidy_block_portable(state, in, n, out);
}

} // namespace

// ---- The public functions --------------------------------------------------

std::span<const tidy_kernel> tidy_kernels_available() {
    const kernel_list &list = detected_kernels();
    return {list.kernels.data(), list.count};
}

const char *tidy_kernel_name(tidy_kernel kernel) {
#define TASK2B_NAME(name) #name,
    constexpr std::array names{TASK2B_KERNELS(TASK2B_NAME)};
#undef TASK2B_NAME
    auto at = static_cast<std::size_t>(kernel);
    return at < names.size() ? names[at] : "unknown";
}

std::size_t tidy_block_using(tidy_kernel kernel, tidy_state &state,
                             const char *in, std::size_t n, char *out) {
    return tidy_block_linked(kernel, state, in, n, out, no_chain{});
}

#if defined(TASK2B_LATENCY_FORMS)
std::size_t tidy_block_chained(tidy_kernel kernel, tidy_state &state,
                               const char *in, std::size_t n, char *out,
                               std::uintptr_t zero) {
    return tidy_block_linked(kernel, state, in, n, out, output_chain{zero});
}
#endif

std::size_t tidy_block(tidy_state &state, const char *in, std::size_t n,
                       char *out) {
    return tidy_block_using(tidy_kernels_available().back(), state, in, n, out);
}

std::size_t tidy_finish(tidy_state &state, char *out) {
    return state.column > 0 ? end_chunk(state, out) : 0;
}

void remove_extra_spaces(const char *input_path, const char *output_path) {
    int in_fd = open_file(input_path, O_RDONLY);
    if (in_fd < 0) {
        fail_without_input(input_path, output_path);
    }
    struct stat input {};
    if (fstat(in_fd, &input) != 0) {
        fail();
    }
    output_file out = open_output(output_path, input);

    // In zeroed static storage, not allocated: no allocation can fail, and
    // a page is only made resident when a read or the transform first
    // touches it, so that a small input costs a small run.
    alignas(buffer_alignment) static std::array<char, io_block_size> in_buf;
    alignas(buffer_alignment) static std::array<char, out_buffer_size> out_buf;
    tidy_kernel kernel = tidy_kernel::portable;
    tidy_state state;
    // A block's output is put out once the next read has said whether more
    // follows, so that the end of the last chunk goes out with it: a small
    // file takes one write, or none if the output already holds it.
    std::size_t pending = 0;
    for (bool first = true;; first = false) {
        ssize_t got = read_some(in_fd, in_buf.data(), in_buf.size());
        if (got < 0) {
            // What the blocks before a failed read made stays: it is a
            // prefix of the full result.
            (void)(put_output(out, out_buf.data(), pending, false) &&
                   stop_comparing(out));
            fail();
        }
        if (got == 0) {
            break;
        }
        if (!first && !put_output(out, out_buf.data(), pending, false)) {
            fail();
        }
        // The first block tells how large a run this is: only one that
        // fills it is worth the hint, or the processor's questions.
        if (first) {
            if (static_cast<std::size_t>(got) == in_buf.size()) {
                posix_fadvise(in_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            }
            kernel = choose_kernel(static_cast<std::size_t>(got));
        }
        pending =
            tidy_block_using(kernel, state, in_buf.data(),
                             static_cast<std::size_t>(got), out_buf.data());
    }
    pending += tidy_finish(state, out_buf.data() + pending);
    if (!put_output(out, out_buf.data(), pending, true)) {
        fail();
    }
    // A result already there is not written again: on a disk file system
    // that costs far more than reading it. The output's times still say
    // that this run made it, for make and the like; only a courtesy, as
    // the output itself is already right.
    if (out.comparing) {
        (void)futimens(out.fd, nullptr);
    }
    close(in_fd);
    // A full disk or a network file system may report a lost write only at
    // the close.
    if (close(out.fd) != 0) {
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
