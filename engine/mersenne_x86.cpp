// The x86-64 kernels of the Mersenne Twister mirror: the SSE2 and AVX2
// units of words with their planes, and the question of which wide levels
// the processor runs (the AVX-512 level makes its units as AVX2 does). The
// wheel is built for the generic x86-64 target: only these functions are
// compiled for the wider instruction sets, and they run only where the
// processor has them (mersenne.cpp picks them at load). A build for another
// processor leaves this file out.
#include "engine/mersenne.hpp"

#if !TESSARO_MT_X86_64
#error "mersenne_x86.cpp is for x86-64 targets only: the build names it for them alone"
#endif

#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include <algorithm>
#include <cstring>

// GCC and Clang compile a function for a wider instruction set when asked
// by its attribute; MSVC compiles any intrinsic anywhere, with no attribute.
#if defined(__GNUC__) || defined(__clang__)
#define TESSARO_TARGET(features) __attribute__((target(features)))
#else
#define TESSARO_TARGET(features)
#endif

namespace tessaro::mt::kernels {

namespace {

// ---- what the processor runs ----------------------------------------------

// Asked of the processor itself (cpuid, and xgetbv for the register state the
// system saves): a compiler's own feature table is not to be relied on, as
// some runtimes (such as the one of the compiler the release wheel is built
// with) leave it empty. Only the two instructions differ between compilers.
struct Regs {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
};

Regs cpuid(std::uint32_t leaf, std::uint32_t sub) noexcept
{
    Regs r;
#if defined(_MSC_VER)
    int out[4] = {};
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(sub));
    r = {static_cast<std::uint32_t>(out[0]), static_cast<std::uint32_t>(out[1]),
         static_cast<std::uint32_t>(out[2]), static_cast<std::uint32_t>(out[3])};
#else
    __asm__("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(sub));
#endif
    return r;
}

/// The extended control register 0: the register state the system saves.
std::uint64_t xcr0() noexcept
{
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    std::uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (std::uint64_t{hi} << 32) | lo;
#endif
}

constexpr bool has(std::uint32_t reg, int bit) noexcept { return ((reg >> bit) & 1U) != 0; }

// ---- AVX2 ----------------------------------------------------------------

#define TESSARO_AVX2 TESSARO_TARGET("avx2,bmi2,popcnt")

TESSARO_AVX2 inline __m256i mix8(__m256i a, __m256i b, __m256i far) noexcept
{
    const __m256i y =
        _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(static_cast<int>(twister::UPPER_MASK))),
                        _mm256_and_si256(b, _mm256_set1_epi32(static_cast<int>(twister::LOWER_MASK))));
    const __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
    const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(twister::MATRIX_A)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), matrix);
}

TESSARO_AVX2 inline __m256i load8(const std::uint32_t* p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

/// getrandbits(6) of eight words (top6: the tempering's last step keeps the
/// top six bits).
TESSARO_AVX2 inline __m256i top6_8(__m256i y) noexcept
{
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, twister::TEMPERING_SHIFT_U));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, twister::TEMPERING_SHIFT_S),
                                             _mm256_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_B))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, twister::TEMPERING_SHIFT_T),
                                             _mm256_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_C))));
    return _mm256_srli_epi32(y, 26);
}

/// A 16-entry slice of the code table, each code plus one (zero stands for
/// "another slice").
constexpr std::array<std::uint8_t, 16> code_slice(int first) noexcept
{
    constexpr GroupCodes codes = group_codes();
    std::array<std::uint8_t, 16> s{};
    for (int i = 0; i < 16; ++i) {
        s[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(codes.of[static_cast<std::size_t>(first + i)] + 1);
    }
    return s;
}

TESSARO_AVX2 inline __m256i slice256(const std::array<std::uint8_t, 16>& s) noexcept
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data())));
}

}  // namespace

X86Features x86_features() noexcept
{
    X86Features f;
    const std::uint32_t top_leaf = cpuid(0, 0).a;
    if (top_leaf < 1) {
        return f;
    }
    const Regs one = cpuid(1, 0);
    const bool popcnt = has(one.c, 23);
    const std::uint64_t saved = has(one.c, 27) ? xcr0() : 0;  // osxsave: xgetbv is there
    const bool ymm = has(one.c, 28) && (saved & 0x6) == 0x6;  // avx, with the sse and avx state
    const bool zmm = ymm && (saved & 0xe0) == 0xe0;           // opmask and both zmm halves
    if (top_leaf < 7) {
        return f;
    }
    const Regs seven = cpuid(7, 0);
    f.avx2_set = ymm && popcnt && has(seven.b, 3) && has(seven.b, 5) && has(seven.b, 8);  // bmi1, avx2, bmi2
    f.avx512_set = f.avx2_set && zmm && has(seven.b, 16) && has(seven.b, 30) &&           // avx512 f, bw
                   has(seven.c, 1) && has(seven.c, 6);                                    // vbmi, vbmi2
    return f;
}

// ---- SSE2 ----------------------------------------------------------------

namespace {

inline __m128i load4(const std::uint32_t* p) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i mix4(__m128i a, __m128i b, __m128i far) noexcept
{
    const __m128i y = _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(static_cast<int>(twister::UPPER_MASK))),
                                   _mm_and_si128(b, _mm_set1_epi32(static_cast<int>(twister::LOWER_MASK))));
    const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(y, 31), 31);
    const __m128i matrix = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(twister::MATRIX_A)));
    return _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi32(y, 1)), matrix);
}

inline __m128i top6_4(__m128i y) noexcept
{
    y = _mm_xor_si128(y, _mm_srli_epi32(y, twister::TEMPERING_SHIFT_U));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, twister::TEMPERING_SHIFT_S),
                                       _mm_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_B))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, twister::TEMPERING_SHIFT_T),
                                       _mm_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_C))));
    return _mm_srli_epi32(y, 26);
}

/// The planes of 32 words' six bits, from word `at` of the ring.
void put_tops(Ring& r, std::uint64_t at, const __m128i* tops) noexcept
{
    static constexpr GroupCodes kCodes = group_codes();
    alignas(16) std::uint32_t six[kUnit];
    for (int q = 0; q < kUnit / 4; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(six + 4 * q), tops[q]);
    }
    std::uint32_t by_code[8] = {};
    for (int i = 0; i < kUnit; ++i) {
        by_code[kCodes.of[six[i]] & 7U] |= std::uint32_t{1} << i;
    }
    by_code[kAccepted] = ~by_code[kRejected];
    for (int g = 0; g < kPlanes; ++g) {
        put_piece(r, g, at, static_cast<std::uint16_t>(by_code[g]));
        put_piece(r, g, at + 16, static_cast<std::uint16_t>(by_code[g] >> 16));
    }
}

}  // namespace

void unit_sse2(Ring& r) noexcept
{
    const std::uint64_t f = r.frontier;
    std::uint32_t* w = r.words.data();
    __m128i tops[kUnit / 4];
    for (int q = 0; q < kUnit / 4; ++q) {
        // Four words from the four they replace, the four after those and the
        // four 397 on; the ring's copy of its first words past its end lets
        // each four be read at once.
        const std::uint64_t n = f + static_cast<std::uint64_t>(4 * q) - kWords;
        const __m128i x = mix4(load4(w + (n & kRingMask)), load4(w + (n & kRingMask) + 1),
                               load4(w + ((n + kShift) & kRingMask)));
        const std::uint64_t to = (f + static_cast<std::uint64_t>(4 * q)) & kRingMask;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + to), x);
        if (to < 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + kRing + to), x);
        }
        tops[q] = top6_4(x);
    }
    put_tops(r, f, tops);
    r.frontier = f + kUnit;
}

void mark_sse2(Ring& r) noexcept
{
    const std::uint64_t base = r.frontier;
    __m128i tops[kUnit / 4];
    for (int q = 0; q < kUnit / 4; ++q) {
        tops[q] = top6_4(load4(r.words.data() + base + 4 * q));
    }
    put_tops(r, base, tops);
    r.frontier = std::min<std::uint64_t>(base + kUnit, kWords);
}

// ---- AVX2 ----------------------------------------------------------------

namespace {

/// The planes of 32 words' six bits (four registers of eight), from word
/// `at` of the ring: the bytes in order, their codes by three 16-entry
/// lookups on the low four bits (none matches from 48 on: rejected), and a
/// byte compare a plane.
TESSARO_AVX2 inline void put_tops8(Ring& r, std::uint64_t at, const __m256i* top) noexcept
{
    static constexpr std::array<std::uint8_t, 16> kSlices[3] = {code_slice(0), code_slice(16),
                                                                code_slice(32)};
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i b = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(top[0], top[1]), _mm256_packus_epi32(top[2], top[3])), order);
    const __m256i low4 = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(b, low4);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), low4);
    __m256i code = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        code = _mm256_or_si256(
            code, _mm256_and_si256(_mm256_shuffle_epi8(slice256(kSlices[k]), lo),
                                   _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(static_cast<char>(k)))));
    }
    code = _mm256_and_si256(_mm256_sub_epi8(code, _mm256_set1_epi8(1)), _mm256_set1_epi8(7));
    for (int g = 0; g < kPlanes; ++g) {
        const __m256i want = _mm256_set1_epi8(static_cast<char>(g == kAccepted ? kRejected : g));
        auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(code, want)));
        bits = g == kAccepted ? ~bits : bits;
        put_piece(r, g, at, static_cast<std::uint16_t>(bits));
        put_piece(r, g, at + 16, static_cast<std::uint16_t>(bits >> 16));
    }
}

}  // namespace

TESSARO_AVX2 void unit_avx2(Ring& r) noexcept
{
    const std::uint64_t f = r.frontier;
    std::uint32_t* w = r.words.data();
    __m256i top[4];
    for (int h = 0; h < 4; ++h) {
        const std::uint64_t n = f + static_cast<std::uint64_t>(8 * h) - kWords;
        const __m256i x = mix8(load8(w + (n & kRingMask)), load8(w + (n & kRingMask) + 1),
                               load8(w + ((n + kShift) & kRingMask)));
        const std::uint64_t to = (f + static_cast<std::uint64_t>(8 * h)) & kRingMask;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + to), x);
        if (to == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + kRing), x);
        }
        top[h] = top6_8(x);
    }
    put_tops8(r, f, top);
    r.frontier = f + kUnit;
}

TESSARO_AVX2 void mark_avx2(Ring& r) noexcept
{
    const std::uint64_t base = r.frontier;
    __m256i top[4];
    for (int h = 0; h < 4; ++h) {
        top[h] = top6_8(load8(r.words.data() + base + 8 * h));
    }
    put_tops8(r, base, top);
    r.frontier = std::min<std::uint64_t>(base + kUnit, kWords);
}

}  // namespace tessaro::mt::kernels
