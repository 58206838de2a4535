// The Mersenne Twister mirror: the choice of the kernels, the portable
// kernels, and the block-wise draws.
#include "mersenne.hpp"

#include <algorithm>
#include <cpuid.h>
#include <cstring>
#include <emmintrin.h>

namespace tessaro::mt {

namespace {

struct Kernels {
    Level level;
    void (*twist)(const std::uint32_t*, std::uint32_t*) noexcept;
    int (*compact)(const std::uint32_t*, int, std::uint8_t*) noexcept;
    void (*sort)(const std::uint8_t*, int, GroupMasks&) noexcept;
};

constexpr Kernels kSse2{Level::Sse2, kernels::twist_sse2, kernels::compact_sse2, kernels::sort_sse2};
constexpr Kernels kAvx2{Level::Avx2, kernels::twist_avx2, kernels::compact_avx2, kernels::sort_avx2};
constexpr Kernels kAvx512{Level::Avx512, kernels::twist_avx512, kernels::compact_avx512,
                          kernels::sort_avx512};

const Kernels* g_kernels = &kSse2;

// What the processor and the operating system offer, asked of the processor
// itself (cpuid, and xgetbv for the register state the system saves): a
// compiler's own feature table is not to be relied on, as some runtimes
// (such as the one of the compiler the release wheel is built with) leave it
// empty.
struct Features {
    bool avx2_set = false;    // avx2, bmi2, popcnt, with the ymm state saved
    bool avx512_set = false;  // avx512 f, bw, vbmi, vbmi2, with the zmm state saved
};

Features probe() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    Features f;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return f;
    }
    const bool popcnt = (c & bit_POPCNT) != 0;
    std::uint64_t xcr0 = 0;
    if ((c & bit_OSXSAVE) != 0) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (std::uint64_t{hi} << 32) | lo;
    }
    const bool ymm = (c & bit_AVX) != 0 && (xcr0 & 0x6) == 0x6;  // sse and avx state
    const bool zmm = ymm && (xcr0 & 0xe0) == 0xe0;               // opmask and both zmm halves
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return f;
    }
    f.avx2_set = ymm && popcnt && (b & bit_AVX2) != 0 && (b & bit_BMI2) != 0;
    f.avx512_set = f.avx2_set && zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
                   (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0;
    return f;
}

bool runs(Level l) noexcept
{
    static const Features features = probe();
    switch (l) {
    case Level::Sse2:
        return true;
    case Level::Avx2:
        return features.avx2_set;
    case Level::Avx512:
        return features.avx512_set;
    }
    return false;
}

const Kernels& kernels_of(Level l) noexcept
{
    return l == Level::Avx512 ? kAvx512 : l == Level::Avx2 ? kAvx2 : kSse2;
}

}  // namespace

const char* level_name(Level l) noexcept
{
    return l == Level::Avx512 ? "avx512" : l == Level::Avx2 ? "avx2" : "sse2";
}

Level best_level() noexcept
{
    for (Level l : {Level::Avx512, Level::Avx2}) {
        if (runs(l)) {
            return l;
        }
    }
    return Level::Sse2;
}

bool choose_level(const char* forced) noexcept
{
    const Level best = best_level();
    g_kernels = &kernels_of(best);
    if (forced == nullptr || *forced == '\0') {
        return true;
    }
    for (Level l : {Level::Sse2, Level::Avx2, Level::Avx512}) {
        if (std::strcmp(forced, level_name(l)) == 0 && runs(l)) {
            g_kernels = &kernels_of(l);
            return true;
        }
    }
    return false;
}

Level level() noexcept { return g_kernels->level; }

void twist(const std::uint32_t* from, std::uint32_t* to) noexcept { g_kernels->twist(from, to); }

namespace kernels {

void twist_sse2(const std::uint32_t* w, std::uint32_t* to) noexcept
{
    // The in-place refill reads the words ahead still old and the words 227
    // behind already new; separate arrays let both loops run wide.
    int k = 0;
    for (; k < kWords - kShift; ++k) {
        to[k] = mix(w[k], w[k + 1], w[k + kShift]);
    }
    for (; k < kWords - 1; ++k) {
        to[k] = mix(w[k], w[k + 1], to[k + kShift - kWords]);
    }
    to[kWords - 1] = mix(w[kWords - 1], to[0], to[kShift - 1]);
}

int compact_sse2(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept
{
    static constexpr GroupCodes kCodes = group_codes();
    int n = 0;
    for (int p = from; p < kWords; ++p) {  // branch-free: every code is written, the accepted ones kept
        const std::uint8_t code = kCodes.of[top6(words[p])];
        codes[n] = code;
        n += code != kRejected ? 1 : 0;
    }
    return n;
}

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

}  // namespace kernels

Draws::Draws() noexcept
{
    for (Block& b : blocks_) {
        std::fill(b.begin() + kWords, b.end(), 0U);
    }
}

namespace {

/// The 624 words, 16 bytes at a time: a plain memcpy of this fixed size
/// becomes a string move whose start-up costs more than the copy.
void copy_words(std::uint32_t* to, const std::uint32_t* from) noexcept
{
    static_assert(kWords % 4 == 0);
    for (int i = 0; i < kWords; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
}

}  // namespace

void Draws::load(const std::uint32_t* from, int index) noexcept
{
    copy_words(words().data(), from);
    refilled_ = false;
    scan(index);
}

void Draws::scan(int from) noexcept
{
    count_ = g_kernels->compact(words().data(), from, codes_.data());
    // The chunks up to the one past the last draw, with no group after it;
    // the bitmaps' words beyond them zero.
    const int chunks = count_ / 64 + 1;
    std::memset(codes_.data() + count_, kRejected, static_cast<std::size_t>(chunks * 64 - count_));
    g_kernels->sort(codes_.data(), chunks, masks_);
    for (auto& m : masks_) {
        std::fill(m.begin() + chunks, m.end(), 0U);
    }
    pos_ = 0;
    start_ = from;
}

void Draws::refill() noexcept
{
    do {
        const int next = 1 - current_;
        g_kernels->twist(words().data(), blocks_[static_cast<std::size_t>(next)].data());
        current_ = next;
        refilled_ = true;
        scan(0);
    } while (count_ == 0);
}

void Draws::save(std::uint32_t* to, int& index, bool loaded_there) const noexcept
{
    const Block& w = words();
    if (refilled_ || !loaded_there) {
        copy_words(to, w.data());
    }
    // The words after the last draw taken are read only by the next draw:
    // the read position is just past the word of the pos_-th accepted draw.
    // Whole chunks of words are counted first (a loop the compiler widens).
    constexpr int kChunk = 16;
    int p = start_;
    int taken = 0;
    while (p + kChunk <= kWords) {
        int accepted = 0;
        for (int i = 0; i < kChunk; ++i) {
            accepted += top6(w[static_cast<std::size_t>(p + i)]) < 37U ? 1 : 0;
        }
        if (taken + accepted >= pos_) {
            break;
        }
        taken += accepted;
        p += kChunk;
    }
    for (; taken < pos_; ++p) {
        taken += top6(w[static_cast<std::size_t>(p)]) < 37U ? 1 : 0;
    }
    index = p;
}

}  // namespace tessaro::mt
