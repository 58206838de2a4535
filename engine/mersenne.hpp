// A mirror of the interpreter's Mersenne Twister: the 624-word state with its
// read position, and the stream of randint(0, 36) draws it yields, made a
// block at a time by the widest code the processor runs.
#pragma once

#include "engine/rules.hpp"

#include <array>
#include <bit>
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
// The draws' small functions are inlined into a run's walk also where the
// walk is compiled for a wider target than theirs (engine/run.hpp).
#if defined(__GNUC__) || defined(__clang__)
#define TESSARO_MT_INLINE [[gnu::always_inline]] inline
#else
#define TESSARO_MT_INLINE inline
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
namespace detail {
extern Level g_level;  // the chosen level's (choose_level)
}
/// The level chosen; read inline, by every run that is made.
inline Level level() noexcept { return detail::g_level; }

/// The generator's words as a stream, counted from the first word loaded:
/// a ring of the last kRing words made, and a bit plane a property, one bit
/// a word: plane kAccepted says whether the word's draw is accepted (its six
/// bits are below 37), planes 0..5 whether it is then a number of that
/// group. A position is the generator's own word index, so that handing the
/// state back needs no count of the draws taken. Words are made a unit of
/// kUnit at a time, ahead of the read position (see Draws).
inline constexpr std::uint64_t kRing = 1024;  // a power of two
inline constexpr std::uint64_t kRingMask = kRing - 1;
inline constexpr int kUnit = 32;
inline constexpr int kAccepted = 6;
inline constexpr int kPlanes = 7;
struct Ring {
    // The words, the first 8 again past the end, so that eight can be read
    // from any place; and the planes in 16-bit pieces, the first four again
    // past the end, so that 64 bits can be read from any byte.
    alignas(64) std::array<std::uint32_t, kRing + 8> words;
    alignas(64) std::array<std::array<std::uint16_t, kRing / 16 + 4>, kPlanes> planes;
    std::uint64_t frontier;  // words [.., frontier) are made, with their planes
};

/// Bits [16k, 16k + 16) of each plane of word `at` (a multiple of 16), put
/// in place with their copy past the end.
inline void put_piece(Ring& r, int plane, std::uint64_t at, std::uint16_t bits) noexcept
{
    const std::size_t i = static_cast<std::size_t>((at & kRingMask) >> 4);
    auto& p = r.planes[static_cast<std::size_t>(plane)];
    p[i] = bits;
    if (i < 4) {
        p[kRing / 16 + i] = bits;
    }
}

/// The draws of randint(0, 36) on the stock generator: each is getrandbits(6),
/// the top 6 bits of one output, repeated until it is below 37. A run takes
/// them one at a time (`take`, `draw`) or looks at the planes ahead of its
/// position for the next hit (`window`). Positions run on from the words
/// loaded; `state()` tells where the generator then stands.
///
/// The words are made inside the run's own loop: `ahead` makes a unit when
/// fewer than kHigh words are made past the position, so that the processor
/// overlaps the making with the walk, and at least kLow are always there
/// after it (a 64-word window and the longest step from one). The block of
/// 624 words the position is in stays in the ring until it is handed back
/// (624 + kHigh + 2 units fit in it).
class Draws {
public:
    static constexpr std::uint64_t kLow = 128, kHigh = 256;
    static_assert(kWords + kHigh + 2 * kUnit + 64 <= kRing);

    Draws() noexcept;
    /// Starts from the generator's words and read position.
    void load(const std::uint32_t* words, int index) noexcept;
    void load(const State& s) noexcept { load(s.words.data(), s.index); }

    /// Takes the next draw: whether its number is in `group`.
    TESSARO_MT_INLINE bool take(int group) noexcept
    {
        Cursor at{pos_};
        const bool hit = draw(group, at);
        pos_ = at.pos;
        return hit;
    }

    // A run's loop keeps the position in a register: it reads the cursor,
    // looks at the draws through it, and seeks to where it got.
    struct Cursor {
        std::uint64_t pos;  // the next word to read
    };
    Cursor cursor() const noexcept { return {pos_}; }
    void seek(std::uint64_t pos) noexcept { pos_ = pos; }

    /// Takes the draw after `at`: whether its number is in `group`.
    TESSARO_MT_INLINE bool draw(int group, Cursor& at) noexcept
    {
        ready(at.pos);
        const std::uint64_t accepted = window(kAccepted, at.pos);
        if (accepted == 0) [[unlikely]] {
            return draw_far(group, at);
        }
        const std::uint64_t word = at.pos + static_cast<std::uint64_t>(std::countr_zero(accepted));
        at.pos = word + 1;
        return (window(group, word) & 1U) != 0;
    }

    /// Makes words while the walk goes: a unit when fewer than kHigh are
    /// made from `at`, more when fewer than kLow are.
    TESSARO_MT_INLINE void ahead(std::uint64_t at) noexcept
    {
        const std::uint64_t made = ring_.frontier - at;
        if (made < kHigh) {
            make_unit();
            if (made + kUnit < kLow) [[unlikely]] {
                make_to(at + kLow);
            }
        }
    }
    /// Makes the 64 words from `at` a window shows.
    TESSARO_MT_INLINE void ready(std::uint64_t at) noexcept
    {
        if (ring_.frontier < at + 64) [[unlikely]] {
            make_to(at + 64);
        }
    }
    /// Bit i: plane `plane`'s bit of word `at + i`, for the words from `at`
    /// to the next multiple of 8 past at + 56 (`seen`); zero beyond. The
    /// words must be made (`ready`, `ahead`).
    TESSARO_MT_INLINE std::uint64_t window(int plane, std::uint64_t at) const noexcept
    {
        // One unaligned load at the byte of the position: the pieces are
        // little-endian and follow each other round the ring.
        std::uint64_t bits;
        std::memcpy(
            &bits,
            reinterpret_cast<const unsigned char*>(ring_.planes[static_cast<std::size_t>(plane)].data()) +
                ((at & kRingMask) >> 3),
            sizeof bits);
        return bits >> (at & 7);
    }
    /// The words a window at `at` tells about.
    static constexpr std::uint64_t seen(std::uint64_t at) noexcept { return 64 - (at & 7); }
    /// The position just past the m-th accepted word from `at` (m >= 1).
    TESSARO_MT_INLINE std::uint64_t past_accepted(std::uint64_t at, int m) noexcept
    {
        for (;;) {
            ready(at);
            std::uint64_t accepted = window(kAccepted, at);
            const int k = std::popcount(accepted);
            if (k >= m) {
                for (; m > 1; --m) {
                    accepted &= accepted - 1;  // drops the lowest
                }
                return at + static_cast<std::uint64_t>(std::countr_zero(accepted)) + 1;
            }
            m -= k;
            at += seen(at);
        }
    }

    /// Where the generator stands at position `pos_`: its words and read
    /// position; the block that holds the last word read is made to its end
    /// first. `loaded_there`: the words were loaded from `words`, which still
    /// holds them, so that they are written only once the position has left
    /// them.
    void save(std::uint32_t* words, int& index, bool loaded_there = false) noexcept;
    State state() noexcept
    {
        State s;
        save(s.words.data(), s.index);
        return s;
    }

private:
    void make_unit() noexcept;
    void make_to(std::uint64_t end) noexcept;
    bool draw_far(int group, Cursor& at) noexcept;

    Ring ring_;
    std::uint64_t pos_ = 0;  // the next word to read
};

/// The kernels of one level (mersenne.cpp, mersenne_x86.cpp): `unit`, which
/// makes the kUnit words at the ring's frontier with their planes and moves
/// the frontier past them, and `mark`, which makes the planes of the kUnit
/// loaded words at the frontier (below 624, a multiple of 32) and moves it
/// past them, to 624 at most (the 16 words it marks past 624 are marked
/// again by the first unit).
namespace kernels {
void unit_portable(Ring& r) noexcept;
void mark_portable(Ring& r) noexcept;
#if TESSARO_MT_X86_64
// The sse2 level makes its words and their six bits with SSE2, the planes
// from them as the portable level does.
void unit_sse2(Ring& r) noexcept;
void mark_sse2(Ring& r) noexcept;
void unit_avx2(Ring& r) noexcept;
void mark_avx2(Ring& r) noexcept;

/// What the processor and the operating system offer for the wide levels.
struct X86Features {
    bool avx2_set = false;    // avx2, bmi1, bmi2, popcnt, with the ymm state saved
    bool avx512_set = false;  // avx512 f, bw, vbmi, vbmi2, with the zmm state saved
};
X86Features x86_features() noexcept;
#endif
}  // namespace kernels

}  // namespace tessaro::mt
