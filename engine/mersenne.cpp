// The Mersenne Twister mirror: the choice of the kernels, the portable
// kernels, and the draws from the stream of words.
#include "engine/mersenne.hpp"

#include <algorithm>
#include <cstring>

namespace tessaro::mt {

namespace {

struct Kernels {
    Level level;
    void (*unit)(Ring&) noexcept;
    void (*mark)(Ring&) noexcept;
};

constexpr Kernels kPortable{Level::Portable, kernels::unit_portable, kernels::mark_portable};
#if TESSARO_MT_X86_64
constexpr Kernels kSse2{Level::Sse2, kernels::unit_sse2, kernels::mark_sse2};
constexpr Kernels kAvx2{Level::Avx2, kernels::unit_avx2, kernels::mark_avx2};
// AVX-512 adds a byte compress and wider planes; the planes need no compress,
// and a unit of 32 words is two of its registers: it makes them as AVX2 does.
constexpr Kernels kAvx512{Level::Avx512, kernels::unit_avx2, kernels::mark_avx2};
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

Level detail::g_level = Level::Portable;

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
    detail::g_level = g_kernels->level;
    if (forced == nullptr || *forced == '\0') {
        return true;
    }
    for (Level l : kLevels) {
        if (std::strcmp(forced, level_name(l)) == 0 && runs(l)) {
            g_kernels = &kernels_of(l);
            detail::g_level = l;
            return true;
        }
    }
    return false;
}

namespace kernels {

namespace {

/// The planes of 32 words' codes (group_codes), from word `at` of the ring.
void put_codes(Ring& r, std::uint64_t at, const std::uint8_t* codes) noexcept
{
    std::uint32_t by_code[8] = {};
    for (int i = 0; i < kUnit; ++i) {
        by_code[codes[i] & 7U] |= std::uint32_t{1} << i;
    }
    by_code[kAccepted] = ~by_code[kRejected];
    for (int g = 0; g < kPlanes; ++g) {
        put_piece(r, g, at, static_cast<std::uint16_t>(by_code[g]));
        put_piece(r, g, at + 16, static_cast<std::uint16_t>(by_code[g] >> 16));
    }
}

}  // namespace

void unit_portable(Ring& r) noexcept
{
    static constexpr GroupCodes kCodes = group_codes();
    const std::uint64_t f = r.frontier;
    std::uint32_t* w = r.words.data();
    std::uint8_t codes[kUnit];
    for (int i = 0; i < kUnit; ++i) {
        // Word f + i replaces word f + i - 624, from the one after it and the
        // one 397 on (made already: the newest is 227 back).
        const std::uint64_t n = f + static_cast<std::uint64_t>(i) - kWords;
        const std::uint32_t x = mix(w[n & kRingMask], w[(n + 1) & kRingMask], w[(n + kShift) & kRingMask]);
        const std::uint64_t to = (f + static_cast<std::uint64_t>(i)) & kRingMask;
        w[to] = x;
        if (to < 8) {
            w[kRing + to] = x;
        }
        codes[i] = kCodes.of[top6(x)];
    }
    put_codes(r, f, codes);
    r.frontier = f + kUnit;
}

void mark_portable(Ring& r) noexcept
{
    static constexpr GroupCodes kCodes = group_codes();
    const std::uint64_t base = r.frontier;
    std::uint8_t codes[kUnit];
    for (int i = 0; i < kUnit; ++i) {
        codes[i] = kCodes.of[top6(r.words[static_cast<std::size_t>(base) + static_cast<std::size_t>(i)])];
    }
    put_codes(r, base, codes);
    r.frontier = std::min<std::uint64_t>(base + kUnit, kWords);
}

}  // namespace kernels

Draws::Draws() noexcept
{
    ring_.words.fill(0U);
    for (auto& p : ring_.planes) {
        p.fill(0U);
    }
    ring_.frontier = kWords;
}

void Draws::load(const std::uint32_t* from, int index) noexcept
{
    std::memcpy(ring_.words.data(), from, sizeof(std::uint32_t) * kWords);
    std::memcpy(ring_.words.data() + kRing, from, sizeof(std::uint32_t) * 8);
    // The words before the read position are read by no draw, and those
    // after it get their planes only as the walk reaches them: a short run
    // reads a few units of the block, not all of it.
    ring_.frontier = static_cast<std::uint64_t>(index & ~(kUnit - 1));
    pos_ = static_cast<std::uint64_t>(index);
    make_to(pos_ + 64);  // a window from the position; `ahead` counts from there
}

void Draws::make_unit() noexcept
{
    // The loaded block's words are there: only their planes are made.
    if (ring_.frontier < kWords) [[unlikely]] {
        g_kernels->mark(ring_);
    }
    else {
        g_kernels->unit(ring_);
    }
}

void Draws::make_to(std::uint64_t end) noexcept
{
    while (ring_.frontier < end) {
        make_unit();
    }
}

bool Draws::draw_far(int group, Cursor& at) noexcept
{
    // A window of rejected words: the draw is further on.
    for (;;) {
        at.pos += seen(at.pos);
        ready(at.pos);
        const std::uint64_t accepted = window(kAccepted, at.pos);
        if (accepted != 0) {
            const std::uint64_t word = at.pos + static_cast<std::uint64_t>(std::countr_zero(accepted));
            at.pos = word + 1;
            return (window(group, word) & 1U) != 0;
        }
    }
}

void Draws::save(std::uint32_t* to, int& index, bool loaded_there) noexcept
{
    // The read position is in the block of the last word read (624 when the
    // next read refills): that block, made to its end.
    const std::uint64_t block = pos_ == 0 ? 0 : (pos_ - 1) / kWords;
    const std::uint64_t first = block * kWords;
    if (block > 0) {  // the loaded block's words are all there, marked or not
        make_to(first + kWords);
    }
    index = static_cast<int>(pos_ - first);
    if (block == 0 && loaded_there) {
        return;
    }
    const std::uint64_t at = first & kRingMask;
    const std::uint64_t head = std::min<std::uint64_t>(kWords, kRing - at);  // up to the ring's end
    std::memcpy(to, ring_.words.data() + at, sizeof(std::uint32_t) * head);
    std::memcpy(to + head, ring_.words.data(), sizeof(std::uint32_t) * (kWords - head));
}

}  // namespace tessaro::mt
