// A mirror of the interpreter's Mersenne Twister: the 624-word state with its
// read position, and the stream of randint(0, 36) draws it yields, made a
// block at a time by the widest code the processor runs.
#pragma once

#include "engine/rules.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessaro::mt {

/// The generator's constants, one set, named as the interpreter's _random
/// module names them: the state size N and the middle word M, the twist
/// matrix and the masks of a word's upper bit and lower bits, the tempering
/// masks and shifts, and the seeding constants (init_genrand, init_by_array).
namespace twister {
inline constexpr int N = 624;
inline constexpr int M = 397;
inline constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
inline constexpr std::uint32_t UPPER_MASK = 0x80000000U;
inline constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;
inline constexpr std::uint32_t TEMPERING_MASK_B = 0x9d2c5680U;
inline constexpr std::uint32_t TEMPERING_MASK_C = 0xefc60000U;
inline constexpr int TEMPERING_SHIFT_U = 11;
inline constexpr int TEMPERING_SHIFT_S = 7;
inline constexpr int TEMPERING_SHIFT_T = 15;
inline constexpr int TEMPERING_SHIFT_L = 18;
inline constexpr std::uint32_t INIT_MULTIPLIER = 1812433253U;     // init_genrand
inline constexpr std::uint32_t INIT_BY_ARRAY_SEED = 19650218U;    // init_by_array's init_genrand
inline constexpr std::uint32_t INIT_BY_ARRAY_MIX1 = 1664525U;     // its first pass
inline constexpr std::uint32_t INIT_BY_ARRAY_MIX2 = 1566083941U;  // its second pass
inline constexpr std::uint32_t INIT_BY_ARRAY_FIRST = UPPER_MASK;  // its first word: a non-zero state
}  // namespace twister

inline constexpr int kWords = twister::N;

/// The generator state as getstate() shows it: the words and the index of
/// the next word to read (624 means the next read twists first).
struct State {
    std::array<std::uint32_t, kWords> words{};
    int index = kWords;
};

/// One word of the refill from the two words it replaces and the word 397
/// ahead.
constexpr std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t far) noexcept
{
    const std::uint32_t y = (a & twister::UPPER_MASK) | (b & twister::LOWER_MASK);
    return far ^ (y >> 1) ^ (-(y & 1U) & twister::MATRIX_A);
}
inline constexpr int kShift = twister::M;

/// The first three steps of the tempering.
constexpr std::uint32_t temper_head(std::uint32_t y) noexcept
{
    y ^= y >> twister::TEMPERING_SHIFT_U;
    y ^= (y << twister::TEMPERING_SHIFT_S) & twister::TEMPERING_MASK_B;
    y ^= (y << twister::TEMPERING_SHIFT_T) & twister::TEMPERING_MASK_C;
    return y;
}

/// The output of one state word.
constexpr std::uint32_t temper(std::uint32_t y) noexcept
{
    y = temper_head(y);
    return y ^ (y >> twister::TEMPERING_SHIFT_L);
}

/// getrandbits(6) of a word, which randint(0, 36) accepts below 37: the top
/// six bits of its output, which the last step of the tempering
/// (y ^= y >> 18) leaves as they were, so it is not made.
constexpr std::uint32_t top6(std::uint32_t y) noexcept { return temper_head(y) >> 26; }
constexpr bool top6_is_tempered_top() noexcept
{
    std::uint32_t w = 1;
    for (int i = 0; i < 2000; ++i, w = w * 1664525U + 1013904223U) {
        if (top6(w) != temper(w) >> 26) {
            return false;
        }
    }
    return true;
}
static_assert(top6_is_tempered_top());

/// The group (0..5) of each number 0..63 the draws can show; 6 for the zero,
/// which is in no group, and 7 for the numbers that are drawn again.
inline constexpr std::uint8_t kZero = 6, kRejected = 7;
struct GroupCodes {
    std::array<std::uint8_t, 64> of{};
};
constexpr GroupCodes group_codes() noexcept
{
    GroupCodes c;
    for (int n = 0; n < 64; ++n) {
        const int g = n < rules::kNumbers ? rules::group_of(n) : -1;
        c.of[static_cast<std::size_t>(n)] = n >= rules::kNumbers ? kRejected
                                            : g < 0              ? kZero
                                                                 : static_cast<std::uint8_t>(g);
    }
    return c;
}

// The x86-64 levels exist only in a build for that target; every other
// target has the portable level alone.
#if defined(__x86_64__) || defined(_M_X64)
#define TESSARO_MT_X86_64 1
#else
#define TESSARO_MT_X86_64 0
#endif

/// The instruction set a block of draws is made with. Every level makes the
/// very same draws: `Portable` is plain C++ that any processor runs, the
/// others are accelerations for x86-64 processors.
enum class Level { Portable, Sse2, Avx2, Avx512 };
inline constexpr Level kLevels[] = {Level::Portable, Level::Sse2, Level::Avx2, Level::Avx512};
/// portable, sse2, avx2 or avx512.
const char* level_name(Level l) noexcept;
/// Whether this build has the level and this processor runs it.
bool runs(Level l) noexcept;
/// The best level this processor runs.
Level best_level() noexcept;
/// Picks the level, once: the one named by `forced` (TESSARO_SIMD's value:
/// portable, sse2, avx2 or avx512; null or empty for the best one). False
/// when the name is unknown or the processor lacks that level; the best level
/// is then kept.
bool choose_level(const char* forced) noexcept;
Level level() noexcept;

/// Words padded to whole 64-word chunks, so that a wide pass may read past
/// the last word; the padding stays zero.
inline constexpr int kPadded = 640;
using Block = std::array<std::uint32_t, kPadded>;

/// The block that follows `from` (the generator's refill), written to `to`.
void twist(const std::uint32_t* from, std::uint32_t* to) noexcept;

/// For each group, a bitmap over the accepted draws of a block: bit n is set
/// when the n-th accepted draw is a number of that group. One spare word
/// lets a 64-bit window be read at any position.
inline constexpr int kMaskWords = 12;
using GroupMasks = std::array<std::array<std::uint64_t, kMaskWords>, 6>;

/// The draws of randint(0, 36) on the stock generator: each is getrandbits(6),
/// the top 6 bits of one output, repeated until it is below 37. A block's
/// accepted draws are sorted into the group bitmaps at once; a run takes them
/// one at a time (`take`) or looks ahead for the next hit (`window`).
/// `state()` tells where the generator then stands.
class Draws {
public:
    Draws() noexcept;  // leaves the words unset: `load` gives them
    /// Starts from the generator's words and read position.
    void load(const std::uint32_t* words, int index) noexcept;
    void load(const State& s) noexcept { load(s.words.data(), s.index); }

    /// Takes the next draw: whether its number is in `group`.
    bool take(int group) noexcept
    {
        if (pos_ == count_) [[unlikely]] {
            refill();
        }
        return hit(group, pos_++);
    }

    // A run's loop keeps the position in a register: it reads the cursor,
    // looks at the draws through it, and seeks to where it got.
    struct Cursor {
        int pos;    // the next draw to take
        int count;  // the draws of the block
    };
    Cursor cursor() const noexcept { return {pos_, count_}; }
    void seek(int pos) noexcept { pos_ = pos; }
    /// Whether draw `at` of the block is in `group`.
    bool hit(int group, int at) const noexcept
    {
        return (masks_[static_cast<std::size_t>(group)][static_cast<std::size_t>(at >> 6)] >> (at & 63)) & 1U;
    }
    /// Bit i: whether draw `at + i` is in `group`, for the draws of this
    /// block and 57 at most; zero beyond the block's last draw.
    std::uint64_t window(int group, int at) const noexcept
    {
        // One unaligned load at the byte of the position: the bitmaps are
        // little-endian words, and zero past the block's last draw.
        std::uint64_t bits;
        std::memcpy(&bits,
                    reinterpret_cast<const unsigned char*>(masks_[static_cast<std::size_t>(group)].data()) +
                        (at >> 3),
                    sizeof bits);
        return bits >> (at & 7);
    }
    /// The next block, once the current one is used up: its cursor.
    Cursor next_block() noexcept
    {
        refill();
        return cursor();
    }

    /// Where the generator stands now: its words and read position.
    /// `loaded_there`: the words were loaded from `words`, which still holds
    /// them, so that only a refill makes them change.
    void save(std::uint32_t* words, int& index, bool loaded_there = false) const noexcept;
    State state() const noexcept
    {
        State s;
        save(s.words.data(), s.index);
        return s;
    }

private:
    void refill() noexcept;
    void scan(int from) noexcept;
    Block& words() noexcept { return blocks_[static_cast<std::size_t>(current_)]; }
    const Block& words() const noexcept { return blocks_[static_cast<std::size_t>(current_)]; }

    alignas(64) std::array<Block, 2> blocks_;  // the current block and the next one
    alignas(64) GroupMasks masks_;
    alignas(64) std::array<std::uint8_t, 768> codes_;  // the accepted draws' codes, and room past them
    int current_ = 0;
    int count_ = 0;          // accepted draws in the block
    int pos_ = 0;            // the next one to take
    int start_ = kWords;     // the read position when the block was scanned
    bool refilled_ = false;  // since the load: the words changed
};

/// The kernels of one level (mersenne.cpp, mersenne_x86.cpp): the refill;
/// `compact`, which writes the code (group_codes) of each accepted draw of
/// words [from, 624) to `codes` in order and gives their count (it may write
/// up to 64 bytes past them); and `sort`, which makes the group bitmaps of
/// the first `chunks` 64-draw chunks of the codes.
namespace kernels {
void twist_portable(const std::uint32_t* from, std::uint32_t* to) noexcept;
int compact_portable(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept;
void sort_portable(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept;
#if TESSARO_MT_X86_64
// The sse2 level is the portable refill and compaction with an SSE2 sort.
void sort_sse2(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept;
void twist_avx2(const std::uint32_t* from, std::uint32_t* to) noexcept;
int compact_avx2(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept;
void sort_avx2(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept;
void twist_avx512(const std::uint32_t* from, std::uint32_t* to) noexcept;
int compact_avx512(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept;
void sort_avx512(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept;

/// What the processor and the operating system offer for the wide levels.
struct X86Features {
    bool avx2_set = false;    // avx2, bmi2, popcnt, with the ymm state saved
    bool avx512_set = false;  // avx512 f, bw, vbmi, vbmi2, with the zmm state saved
};
X86Features x86_features() noexcept;
#endif
}  // namespace kernels

}  // namespace tessaro::mt
