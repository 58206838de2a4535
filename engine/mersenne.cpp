// The Mersenne Twister mirror: the choice of the kernels, the portable
// kernels, and the block-wise draws.
#include "engine/mersenne.hpp"

#include <algorithm>
#include <cstring>
#if TESSARO_MT_X86_64
#include <emmintrin.h>
#endif

namespace tessaro::mt {

namespace {

struct Kernels {
    Level level;
    void (*twist)(const std::uint32_t*, std::uint32_t*) noexcept;
    int (*compact)(const std::uint32_t*, int, std::uint8_t*) noexcept;
    void (*sort)(const std::uint8_t*, int, GroupMasks&) noexcept;
};

constexpr Kernels kPortable{Level::Portable, kernels::twist_portable, kernels::compact_portable,
                            kernels::sort_portable};
#if TESSARO_MT_X86_64
constexpr Kernels kSse2{Level::Sse2, kernels::twist_portable, kernels::compact_portable, kernels::sort_sse2};
constexpr Kernels kAvx2{Level::Avx2, kernels::twist_avx2, kernels::compact_avx2, kernels::sort_avx2};
constexpr Kernels kAvx512{Level::Avx512, kernels::twist_avx512, kernels::compact_avx512,
                          kernels::sort_avx512};
#endif

const Kernels* g_kernels = &kPortable;

/// The kernels of a level this build has.
const Kernels& kernels_of(Level l) noexcept
{
#if TESSARO_MT_X86_64
    switch (l) {
    case Level::Portable:
        return kPortable;
    case Level::Sse2:
        return kSse2;
    case Level::Avx2:
        return kAvx2;
    case Level::Avx512:
        return kAvx512;
    }
#endif
    (void)l;
    return kPortable;
}

}  // namespace

bool runs(Level l) noexcept
{
#if TESSARO_MT_X86_64
    // Asked once: cpuid does not change while the process runs.
    static const kernels::X86Features features = kernels::x86_features();
    switch (l) {
    case Level::Portable:
    case Level::Sse2:  // every x86-64 processor has SSE2
        return true;
    case Level::Avx2:
        return features.avx2_set;
    case Level::Avx512:
        return features.avx512_set;
    }
    return false;
#else
    return l == Level::Portable;
#endif
}

const char* level_name(Level l) noexcept
{
    switch (l) {
    case Level::Portable:
        return "portable";
    case Level::Sse2:
        return "sse2";
    case Level::Avx2:
        return "avx2";
    case Level::Avx512:
        return "avx512";
    }
    return "portable";
}

Level best_level() noexcept
{
    for (Level l : {Level::Avx512, Level::Avx2, Level::Sse2}) {
        if (runs(l)) {
            return l;
        }
    }
    return Level::Portable;
}

bool choose_level(const char* forced) noexcept
{
    g_kernels = &kernels_of(best_level());
    if (forced == nullptr || *forced == '\0') {
        return true;
    }
    for (Level l : kLevels) {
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

void twist_portable(const std::uint32_t* w, std::uint32_t* to) noexcept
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

int compact_portable(const std::uint32_t* words, int from, std::uint8_t* codes) noexcept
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

void sort_portable(const std::uint8_t* codes, int chunks, GroupMasks& masks) noexcept
{
    for (int k = 0; k < chunks; ++k) {
        // One pass over the chunk: each code sets its bit in its own bitmap
        // (the zero's and the rejected ones' bitmaps are dropped).
        std::uint64_t by_code[8] = {};
        for (int i = 0; i < 64; ++i) {
            by_code[codes[64 * k + i] & 7U] |= std::uint64_t{1} << i;
        }
        for (std::size_t g = 0; g < 6; ++g) {
            masks[g][static_cast<std::size_t>(k)] = by_code[g];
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

/// The 624 words. On x86-64 16 bytes at a time: there a plain memcpy of
/// this fixed size becomes a string move whose start-up costs more than the
/// copy.
void copy_words(std::uint32_t* to, const std::uint32_t* from) noexcept
{
#if TESSARO_MT_X86_64
    static_assert(kWords % 4 == 0);
    for (int i = 0; i < kWords; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
#else
    std::memcpy(to, from, sizeof(std::uint32_t) * kWords);
#endif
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
