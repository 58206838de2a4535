// A stronger floor than analysis_floor, for AVX2 processors: the very same
// draws, answers and generator state, made the way the processor makes them
// fastest. No draws are compacted: for each generator word there is one bit
// "accepted" (its six bits are below 37) and one bit a group (the accepted
// number is in that group), so a position is the generator's own word index
// and the state is handed back with no select step. The next hit of a group
// is a count of trailing zeros from the position, the misses before it a
// population count of the accepted bits below it, and the word where a
// losing streak ends the m-th accepted bit. The words are made 32 at a time inside
// the walk, between a low and a high mark ahead of the position, so that the
// processor fills the walk's idle slots with the independent generation.
//   analysis_floor_planes SEED BASE_UNIT BALANCE GOAL LOSS [REPETITIONS]
// (floor_setup.hpp: the arguments and the line it prints). Settings whose
// streaks the tables do not settle at once are refused.
#include "bench/floor_setup.hpp"

#include <bit>
#include <immintrin.h>

namespace {

using tessaro::analysis::CentsTables;
using tessaro::analysis::kSteps;
namespace mt = tessaro::mt;

#define FLOOR_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

constexpr std::uint64_t kRing = 1024;  // the words kept: a power of two
constexpr std::uint64_t kMask = kRing - 1;
constexpr int kUnit = 32;  // the words made at once
// The made words run ahead of the position by at least kLow (a window of 64
// and the longest step from one) and at most kHigh plus a unit, so that the
// block the position is in is never overwritten before it is handed back
// (624 + kHigh + kUnit <= kRing).
constexpr std::uint64_t kLow = 128, kHigh = 256;
static_assert(mt::kWords + kHigh + kUnit <= kRing);
constexpr int kAccepted = 6;  // the plane after the six groups'

struct Stream {
    alignas(64) std::uint32_t words[kRing + 8];  // the ring, its first 8 words again past its end
    // The planes in 16-bit pieces, the first 64 bits again past the end, so
    // that a 64-bit window can be read at any position.
    alignas(64) std::uint16_t planes[7][kRing / 16 + 4];
    std::uint64_t frontier;  // words [.., frontier) are made
};

void put_piece(Stream& s, int plane, std::uint64_t at, std::uint16_t bits) noexcept
{
    const std::size_t i = (at & kMask) >> 4;
    s.planes[plane][i] = bits;
    if (i < 4) {
        s.planes[plane][kRing / 16 + i] = bits;
    }
}

void load(Stream& s, const mt::State& st) noexcept
{
    static constexpr mt::GroupCodes kCodes = mt::group_codes();
    std::memcpy(s.words, st.words.data(), sizeof(std::uint32_t) * mt::kWords);
    std::memcpy(s.words + kRing, s.words, 8 * sizeof(std::uint32_t));
    for (std::uint64_t base = 0; base < mt::kWords; base += 16) {
        std::uint16_t bits[7] = {};
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t code = kCodes.of[mt::top6(s.words[base + static_cast<std::uint64_t>(i)])];
            if (code != mt::kRejected) {
                bits[kAccepted] |= static_cast<std::uint16_t>(1U << i);
                if (code < 6) {
                    bits[code] |= static_cast<std::uint16_t>(1U << i);
                }
            }
        }
        for (int g = 0; g < 7; ++g) {
            put_piece(s, g, base, bits[g]);
        }
    }
    s.frontier = mt::kWords;
}

FLOOR_AVX2 inline __m256i load8(const std::uint32_t* p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

FLOOR_AVX2 inline __m256i mix8(__m256i a, __m256i b, __m256i far) noexcept
{
    const __m256i y =
        _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(static_cast<int>(mt::twister::UPPER_MASK))),
                        _mm256_and_si256(b, _mm256_set1_epi32(static_cast<int>(mt::twister::LOWER_MASK))));
    const __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
    const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(mt::twister::MATRIX_A)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), matrix);
}

FLOOR_AVX2 inline __m256i top6_8(__m256i y) noexcept
{
    using namespace mt::twister;
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, TEMPERING_SHIFT_U));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, TEMPERING_SHIFT_S),
                                             _mm256_set1_epi32(static_cast<int>(TEMPERING_MASK_B))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, TEMPERING_SHIFT_T),
                                             _mm256_set1_epi32(static_cast<int>(TEMPERING_MASK_C))));
    return _mm256_srli_epi32(y, 26);
}

/// A 16-entry slice of the code table, each code plus one (zero: another
/// slice).
constexpr std::array<std::uint8_t, 16> code_slice(int first) noexcept
{
    constexpr mt::GroupCodes codes = mt::group_codes();
    std::array<std::uint8_t, 16> s{};
    for (int i = 0; i < 16; ++i) {
        s[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(codes.of[static_cast<std::size_t>(first + i)] + 1);
    }
    return s;
}

/// The next 32 words of the generator, with their planes.
FLOOR_AVX2 void make_unit(Stream& s) noexcept
{
    static constexpr std::array<std::uint8_t, 16> kSlices[3] = {code_slice(0), code_slice(16),
                                                                code_slice(32)};
    const std::uint64_t f = s.frontier;
    __m256i top[4];
    for (int h = 0; h < 4; ++h) {
        const std::uint64_t n = f + static_cast<std::uint64_t>(8 * h) - mt::kWords;  // the word replaced
        const std::uint32_t* w = s.words;
        const __m256i x =
            mix8(load8(w + (n & kMask)), load8(w + (n & kMask) + 1), load8(w + ((n + mt::kShift) & kMask)));
        const std::uint64_t to = (f + static_cast<std::uint64_t>(8 * h)) & kMask;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.words + to), x);
        if (to == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.words + kRing), x);
        }
        top[h] = top6_8(x);
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i b = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(top[0], top[1]), _mm256_packus_epi32(top[2], top[3])), order);
    const __m256i low4 = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(b, low4);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), low4);
    __m256i r = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256i table =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSlices[k].data())));
        r = _mm256_or_si256(r,
                            _mm256_and_si256(_mm256_shuffle_epi8(table, lo),
                                             _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(static_cast<char>(k)))));
    }
    r = _mm256_and_si256(_mm256_sub_epi8(r, _mm256_set1_epi8(1)), _mm256_set1_epi8(7));
    for (int g = 0; g < 7; ++g) {
        const __m256i want = _mm256_set1_epi8(static_cast<char>(g == kAccepted ? mt::kRejected : g));
        auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, want)));
        bits = g == kAccepted ? ~bits : bits;
        put_piece(s, g, f, static_cast<std::uint16_t>(bits));
        put_piece(s, g, f + 16, static_cast<std::uint16_t>(bits >> 16));
    }
    s.frontier = f + kUnit;
}

/// Bit i: the plane's bit of word `at + i`, for 57 words at least (zero
/// beyond them).
FLOOR_AVX2 inline std::uint64_t window(const Stream& s, int plane, std::uint64_t at) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const unsigned char*>(s.planes[plane]) + ((at & kMask) >> 3),
                sizeof bits);
    return bits >> (at & 7);
}

/// The words a window at `at` tells about.
constexpr std::uint64_t seen(std::uint64_t at) noexcept { return 64 - (at & 7); }

FLOOR_AVX2 void make_to(Stream& s, std::uint64_t end) noexcept
{
    while (s.frontier < end) {
        make_unit(s);
    }
}

struct Walker {
    const CentsTables& c;
    Stream& s;
    std::uint64_t pos;  // the generator's next word
    std::uint64_t spins;
};

/// The position just past the m-th accepted word from `at`.
FLOOR_AVX2 std::uint64_t past_accepted(const Stream& s, std::uint64_t at, int m) noexcept
{
    for (;;) {
        std::uint64_t acc = window(s, kAccepted, at);
        const int k = std::popcount(acc);
        if (k >= m) {
            // The lowest m - 1 dropped one by one: a bit deposit is microcode
            // on some processors that have it.
            for (; m > 1; --m) {
                acc &= acc - 1;
            }
            return at + static_cast<std::uint64_t>(std::countr_zero(acc)) + 1;
        }
        m -= k;
        at += seen(at);
    }
}

/// A streak from a loop test at counter 0 that passed, on group g with the
/// balance's row fl, however far it reaches: true when it ends in a hit
/// whose next loop test passes (the run goes on), else the run's answer in
/// `yes`.
__attribute__((noinline)) FLOOR_AVX2 bool streak(Walker& w, int g, int fl, std::int64_t& cents, bool& yes)
{
    const CentsTables& c = w.c;
    int misses = 0;
    bool hit = false;
    std::uint64_t end = 0;
    for (std::uint64_t at = w.pos;; at += seen(at)) {
        make_to(w.s, at + 64);
        const std::uint64_t hits = window(w.s, g, at);
        const std::uint64_t acc = window(w.s, kAccepted, at);
        if (hits != 0) {
            const int tz = std::countr_zero(hits);
            const int k = std::popcount(_bzhi_u64(acc, static_cast<unsigned>(tz)));
            if (misses + k < kSteps) {
                misses += k;
                hit = true;
                end = at + static_cast<std::uint64_t>(tz) + 1;
                break;
            }
        }
        const int k = std::popcount(acc);
        if (misses + k >= kSteps) {
            end = past_accepted(w.s, at, kSteps - misses);
            misses = kSteps;
            break;
        }
        misses += k;
    }
    const int last = misses < kSteps ? misses : kSteps - 1;
    if (cents >= c.reach[static_cast<std::size_t>(fl)][static_cast<std::size_t>(last)]) {
        w.pos = end;
        if (hit) {
            cents += c.hit_gain[static_cast<std::size_t>(misses)];
            w.spins += static_cast<std::uint64_t>(misses + 1);
            if (cents >= c.floor[1][0] && cents < c.target[1]) {
                return true;
            }
            yes = cents >= c.target[1];
            return false;
        }
        cents -= c.spent[kSteps];
        w.spins += kSteps;
        yes = cents >= c.target[static_cast<std::size_t>(fl)];
        return false;
    }
    // The run ends inside the streak, at the first loop test that fails.
    int m = 1;
    while (cents >= c.floor[static_cast<std::size_t>(fl)][static_cast<std::size_t>(m)] +
                        c.spent[static_cast<std::size_t>(m)]) {
        ++m;
    }
    cents -= c.spent[static_cast<std::size_t>(m)];
    w.pos = past_accepted(w.s, w.pos, m);
    w.spins += static_cast<std::uint64_t>(m);
    yes = cents >= c.target[static_cast<std::size_t>(fl)];
    return false;
}

/// One streak of group G with a float balance, the common case inline: one
/// short chain from the position to the next (load, shift, count, add).
template <int G>
FLOOR_AVX2 inline bool step(Walker& w, std::int64_t& cents, bool& yes) noexcept
{
    const CentsTables& c = w.c;
    const std::uint64_t at = w.pos;
    const std::uint64_t ahead = w.s.frontier - at;
    if (ahead < kHigh) {
        make_unit(w.s);
        if (ahead < kLow) [[unlikely]] {
            make_to(w.s, at + kLow);
        }
    }
    const std::uint64_t hits = window(w.s, G, at);
    const std::uint64_t acc = window(w.s, kAccepted, at);
    const int tz = std::countr_zero(hits);
    const int misses = std::popcount(_bzhi_u64(acc, static_cast<unsigned>(tz)));
    if (hits == 0 || misses >= kSteps || cents < c.reach[1][static_cast<std::size_t>(misses)]) [[unlikely]] {
        return streak(w, G, 1, cents, yes);
    }
    cents += c.hit_gain[static_cast<std::size_t>(misses)];
    w.pos = at + static_cast<std::uint64_t>(tz) + 1;
    w.spins += static_cast<std::uint64_t>(misses + 1);
    if (cents >= c.floor[1][0] && cents < c.target[1]) {
        return true;
    }
    yes = cents >= c.target[1];
    return false;
}

/// One run from its start: its answer.
FLOOR_AVX2 bool run_once(Walker& w)
{
    const CentsTables& c = w.c;
    std::int64_t cents = c.start;
    int fl = c.start_float ? 1 : 0;
    if (!(cents >= c.floor[static_cast<std::size_t>(fl)][0] &&
          cents < c.target[static_cast<std::size_t>(fl)])) {
        return cents >= c.target[static_cast<std::size_t>(fl)];
    }
    bool yes = false;
    fl |= c.stake_float ? 1 : 0;
    if (!streak(w, 0, fl, cents, yes)) {
        return yes;
    }
    for (;;) {  // the groups in turn from the second, each one a constant
        if (!step<1>(w, cents, yes) || !step<2>(w, cents, yes) || !step<3>(w, cents, yes) ||
            !step<4>(w, cents, yes) || !step<5>(w, cents, yes) || !step<0>(w, cents, yes)) {
            return yes;
        }
    }
}

FLOOR_AVX2 floor_setup::Outcome estimate(const tessaro::analysis::RunTables& t, const mt::State& start,
                                         const tessaro::money::Rounder&)
{
    static Stream s;
    if (!t.cents_ok || !t.cents.walks) {
        std::fprintf(stderr, "a setting whose streaks the planes floor does not settle at once\n");
        std::exit(2);
    }
    load(s, start);
    Walker w{t.cents, s, static_cast<std::uint64_t>(start.index), 0};
    make_to(s, w.pos + kHigh);
    int yes = 0;
    for (int i = 0; i < 1000; ++i) {
        yes += run_once(w) ? 1 : 0;
    }
    // The block that holds the last word read, made to its end, and the read
    // position in it (624 when the next read refills).
    const std::uint64_t block = w.pos == 0 ? 0 : (w.pos - 1) / mt::kWords;
    make_to(s, (block + 1) * mt::kWords);
    floor_setup::Outcome out{yes, w.spins, {}};
    for (std::uint64_t k = 0; k < mt::kWords; ++k) {
        out.after.words[k] = s.words[(block * mt::kWords + k) & kMask];
    }
    out.after.index = static_cast<int>(w.pos - block * mt::kWords);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    return floor_setup::run(argc, argv, estimate, []() -> const char* {
        if (!mt::runs(mt::Level::Avx2)) {
            std::fprintf(stderr, "the planes floor needs AVX2 and BMI2\n");
            return nullptr;
        }
        return "avx2-planes";
    });
}
