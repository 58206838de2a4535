// The x86-64 kernels of the Mersenne Twister mirror: the SSE2 sort, and the
// wide kernels for processors with AVX2 or AVX-512, with the question of
// which the processor runs. The wheel is built for the generic x86-64
// target: only these functions are compiled for the wider instruction sets,
// and they run only where the processor has them (mersenne.cpp picks them at
// load). A build for another processor leaves this file out.
#include "engine/mersenne.hpp"

#if !TESSARO_MT_X86_64
#error "mersenne_x86.cpp is for x86-64 targets only: the build names it for them alone"
#endif

#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include <cstring>

// GCC 12's AVX-512 shift and narrowing intrinsics start from an undefined
// register on purpose, which its own uninitialised-use check then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// GCC and Clang compile a function for a wider instruction set when asked
// by its attribute; MSVC compiles any intrinsic anywhere, with no attribute.
#if defined(__GNUC__) || defined(__clang__)
#define TESSARO_TARGET(features) __attribute__((target(features)))
#else
#define TESSARO_TARGET(features)
#endif

namespace tessaro::mt::kernels {

namespace {

constexpr int kFirst = kWords - kShift;  // 227: the words whose far word is still old

/// Bits [from, to) of a chunk of words starting at `base`, as a mask.
constexpr std::uint64_t lanes(int base, int width, int from, int to) noexcept
{
    auto below = [width](int k) {
        k = k < 0 ? 0 : k > width ? width : k;
        return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
    };
    return below(to - base) & ~below(from - base);
}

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
    f.avx2_set = ymm && popcnt && has(seven.b, 5) && has(seven.b, 8);            // avx2, bmi2
    f.avx512_set = f.avx2_set && zmm && has(seven.b, 16) && has(seven.b, 30) &&  // avx512 f, bw
                   has(seven.c, 1) && has(seven.c, 6);                           // vbmi, vbmi2
    return f;
}

// ---- SSE2 ----------------------------------------------------------------

void sort_sse2(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept
{
    for (int k = 0; k < chunks; ++k) {
        __m128i v[4];
        for (int q = 0; q < 4; ++q) {
            v[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 64 * k + 16 * q));
        }
        for (std::size_t g = 0; g < 6; ++g) {
            const __m128i group = _mm_set1_epi8(static_cast<char>(g));
            std::uint64_t m = 0;
            for (int q = 0; q < 4; ++q) {
                m |= static_cast<std::uint64_t>(
                         static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[q], group))))
                     << (16 * q);
            }
            masks[g][static_cast<std::size_t>(k)] = m;
        }
    }
}

// ---- AVX2 kernels ----------------------------------------------------------

TESSARO_AVX2 void twist_avx2(const std::uint32_t* w, std::uint32_t* to) noexcept
{
    int k = 0;
    for (; k + 8 <= kFirst; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k),
                            mix8(load8(w + k), load8(w + k + 1), load8(w + k + kShift)));
    }
    for (; k < kFirst; ++k) {
        to[k] = mix(w[k], w[k + 1], w[k + kShift]);
    }
    // The far words are new now, from 227 behind: eight at a time are ready.
    for (; k + 8 <= kWords - 1; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k),
                            mix8(load8(w + k), load8(w + k + 1), load8(to + k - kFirst)));
    }
    for (; k < kWords - 1; ++k) {
        to[k] = mix(w[k], w[k + 1], to[k - kFirst]);
    }
    to[kWords - 1] = mix(w[kWords - 1], to[0], to[kShift - 1]);
}

TESSARO_AVX2 int compact_avx2(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept
{
    static constexpr std::array<std::uint8_t, 16> kSlices[3] = {code_slice(0), code_slice(16),
                                                                code_slice(32)};
    const __m256i t0 = slice256(kSlices[0]), t1 = slice256(kSlices[1]), t2 = slice256(kSlices[2]);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i low4 = _mm256_set1_epi8(0x0f);
    int n = 0;
    for (int base = from & ~31; base < kWords; base += 32) {
        const __m256i p01 = _mm256_packus_epi32(top6_8(load8(words + base)), top6_8(load8(words + base + 8)));
        const __m256i p23 =
            _mm256_packus_epi32(top6_8(load8(words + base + 16)), top6_8(load8(words + base + 24)));
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p23), order);
        // The code of each number: three 16-entry lookups by the high bits,
        // none of which matches from 48 on (rejected).
        const __m256i lo = _mm256_and_si256(b, low4);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), low4);
        __m256i r =
            _mm256_and_si256(_mm256_shuffle_epi8(t0, lo), _mm256_cmpeq_epi8(hi, _mm256_setzero_si256()));
        r = _mm256_or_si256(
            r, _mm256_and_si256(_mm256_shuffle_epi8(t1, lo), _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(1))));
        r = _mm256_or_si256(
            r, _mm256_and_si256(_mm256_shuffle_epi8(t2, lo), _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(2))));
        r = _mm256_and_si256(_mm256_sub_epi8(r, _mm256_set1_epi8(1)), _mm256_set1_epi8(7));
        const auto rejected = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_set1_epi8(kRejected))));
        const std::uint32_t accepted = ~rejected & static_cast<std::uint32_t>(lanes(base, 32, from, kWords));
        alignas(32) std::uint64_t parts[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(parts), r);
        for (int q = 0; q < 4; ++q) {
            // The accepted bytes of eight, packed: a bit extract with each
            // accepted byte's mask.
            const std::uint64_t take =
                _pdep_u64((accepted >> (8 * q)) & 0xffU, 0x0101010101010101ULL) * 0xffU;
            const std::uint64_t packed = _pext_u64(parts[q], take);
            std::memcpy(codes + n, &packed, sizeof packed);
            n += _mm_popcnt_u32((accepted >> (8 * q)) & 0xffU);
        }
    }
    return n;
}

TESSARO_AVX2 void sort_avx2(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept
{
    for (int k = 0; k < chunks; ++k) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 64 * k));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 64 * k + 32));
        for (std::size_t g = 0; g < 6; ++g) {
            const __m256i group = _mm256_set1_epi8(static_cast<char>(g));
            const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, group)));
            const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, group)));
            masks[g][static_cast<std::size_t>(k)] = l | static_cast<std::uint64_t>(h) << 32;
        }
    }
}

// ---- AVX-512 -------------------------------------------------------------

#define TESSARO_AVX512 TESSARO_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi2,popcnt")

namespace {

TESSARO_AVX512 inline __m512i load16(const std::uint32_t* p) noexcept { return _mm512_loadu_si512(p); }

TESSARO_AVX512 inline __m512i mix16(__m512i a, __m512i b, __m512i far) noexcept
{
    // (a & upper) | (b & lower), then the shift and the matrix where y is odd
    const __m512i y =
        _mm512_ternarylogic_epi32(a, b, _mm512_set1_epi32(static_cast<int>(twister::LOWER_MASK)), 0xd8);
    const __mmask16 odd = _mm512_test_epi32_mask(y, _mm512_set1_epi32(1));
    const __m512i shifted = _mm512_xor_si512(far, _mm512_srli_epi32(y, 1));
    return _mm512_mask_xor_epi32(shifted, odd, shifted,
                                 _mm512_set1_epi32(static_cast<int>(twister::MATRIX_A)));
}

/// Sixteen words tempered as far as their top six bits go (top6); each
/// masked xor is one three-way logic operation (0x78: a ^ (b & c)).
TESSARO_AVX512 inline __m512i tempered16(__m512i y) noexcept
{
    y = _mm512_xor_si512(y, _mm512_srli_epi32(y, twister::TEMPERING_SHIFT_U));
    y = _mm512_ternarylogic_epi32(y, _mm512_slli_epi32(y, twister::TEMPERING_SHIFT_S),
                                  _mm512_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_B)), 0x78);
    return _mm512_ternarylogic_epi32(y, _mm512_slli_epi32(y, twister::TEMPERING_SHIFT_T),
                                     _mm512_set1_epi32(static_cast<int>(twister::TEMPERING_MASK_C)), 0x78);
}

/// The top byte of each of 64 words, in order: two two-source byte permutes
/// and a blend (narrowing each vector on its own takes three times the
/// shuffle port).
TESSARO_AVX512 inline __m512i top_bytes(__m512i a, __m512i b, __m512i c, __m512i d) noexcept
{
    alignas(64) static constexpr std::array<std::uint8_t, 64> kPick = [] {
        std::array<std::uint8_t, 64> p{};
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = static_cast<std::uint8_t>(4 * (i % 32) + 3);
        }
        return p;
    }();
    const __m512i pick = _mm512_load_si512(kPick.data());
    const __m512i ab = _mm512_permutex2var_epi8(a, pick, b);
    const __m512i cd = _mm512_permutex2var_epi8(c, pick, d);
    return _mm512_mask_blend_epi8(~std::uint64_t{0xffffffff}, ab, cd);
}

}  // namespace

TESSARO_AVX512 void twist_avx512(const std::uint32_t* w, std::uint32_t* to) noexcept
{
    int k = 0;
    for (; k + 16 <= kFirst; k += 16) {
        _mm512_storeu_si512(to + k, mix16(load16(w + k), load16(w + k + 1), load16(w + k + kShift)));
    }
    for (; k < kFirst; ++k) {
        to[k] = mix(w[k], w[k + 1], w[k + kShift]);
    }
    for (; k + 16 <= kWords - 1; k += 16) {
        _mm512_storeu_si512(to + k, mix16(load16(w + k), load16(w + k + 1), load16(to + k - kFirst)));
    }
    for (; k < kWords - 1; ++k) {
        to[k] = mix(w[k], w[k + 1], to[k - kFirst]);
    }
    to[kWords - 1] = mix(w[kWords - 1], to[0], to[kShift - 1]);
}

TESSARO_AVX512 int compact_avx512(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept
{
    static constexpr GroupCodes kCodes = group_codes();
    const __m512i table = _mm512_loadu_si512(kCodes.of.data());
    // getrandbits(6) is the top byte shifted down by two: below 37 when the
    // byte is below 37 * 4, and the byte permute reads only an index's low
    // six bits, so the shift may leave the neighbouring byte's bits on top.
    const __m512i limit = _mm512_set1_epi8(static_cast<char>(37 << 2));
    int n = 0;
    for (int base = from & ~63; base < kWords; base += 64) {
        const __m512i top =
            top_bytes(tempered16(load16(words + base)), tempered16(load16(words + base + 16)),
                      tempered16(load16(words + base + 32)), tempered16(load16(words + base + 48)));
        const __mmask64 accepted = _mm512_cmplt_epu8_mask(top, limit) & lanes(base, 64, from, kWords);
        // The group of each number by a byte permute, the accepted ones packed.
        const __m512i code = _mm512_permutexvar_epi8(_mm512_srli_epi16(top, 2), table);
        _mm512_storeu_si512(codes + n, _mm512_maskz_compress_epi8(accepted, code));
        n += static_cast<int>(_mm_popcnt_u64(accepted));
    }
    return n;
}

TESSARO_AVX512 void sort_avx512(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept
{
    for (int k = 0; k < chunks; ++k) {
        const __m512i v = _mm512_loadu_si512(codes + 64 * k);
        for (std::size_t g = 0; g < 6; ++g) {
            masks[g][static_cast<std::size_t>(k)] =
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(g)));
        }
    }
}

}  // namespace tessaro::mt::kernels
