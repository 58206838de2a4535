// The Mersenne Twister mirror: refill, seeding, and the block-wise draws.
#include "mersenne.hpp"

namespace tessaro::mt {

namespace {
constexpr int kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0dfU;
constexpr std::uint32_t kUpper = 0x80000000U;
constexpr std::uint32_t kLower = 0x7fffffffU;

constexpr std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t far) noexcept
{
    const std::uint32_t y = (a & kUpper) | (b & kLower);
    return far ^ (y >> 1) ^ (-(y & 1U) & kMatrix);
}

void init_genrand(State& s, std::uint32_t seed) noexcept
{
    s.words[0] = seed;
    for (int i = 1; i < kWords; ++i) {
        const std::uint32_t prev = s.words[i - 1];
        s.words[i] = 1812433253U * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    s.index = kWords;
}
}  // namespace

void twist(const std::uint32_t* w, std::uint32_t* to) noexcept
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

State seeded(const std::uint32_t* key, std::size_t length) noexcept
{
    State s;
    init_genrand(s, 19650218U);
    auto& w = s.words;
    int i = 1;
    std::size_t j = 0;
    for (std::size_t k = (kWords > length ? kWords : length); k > 0; --k) {
        const std::uint32_t prev = w[i - 1];
        w[i] = (w[i] ^ ((prev ^ (prev >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= kWords) {
            w[0] = w[kWords - 1];
            i = 1;
        }
        if (j >= length) {
            j = 0;
        }
    }
    for (int k = kWords - 1; k > 0; --k) {
        const std::uint32_t prev = w[i - 1];
        w[i] = (w[i] ^ ((prev ^ (prev >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= kWords) {
            w[0] = w[kWords - 1];
            i = 1;
        }
    }
    w[0] = 0x80000000U;
    return s;
}

void Draws::load(const State& s) noexcept
{
    words_ = s.words;
    refilled_ = false;
    scan(s.index);
}

/// Keeps the accepted draws of words [from, 624).
void Draws::scan(int from) noexcept
{
    for (int p = from; p < kWords; ++p) {
        top_[p] = static_cast<std::uint8_t>(temper(words_[p]) >> 26);
    }
    int n = 0;
    for (int p = from; p < kWords; ++p) {  // branch-free: every word is written, the accepted ones kept
        const std::uint8_t v = top_[p];
        value_[n] = v;
        at_[n] = static_cast<std::uint16_t>(p);
        n += v < 37U;
    }
    count_ = n;
    taken_ = 0;
    start_ = from;
}

Span Draws::refill() noexcept
{
    do {
        twist(words_.data(), spare_.data());
        words_ = spare_;
        refilled_ = true;
        scan(0);
    } while (count_ == 0);
    return span();
}

State Draws::state() const noexcept
{
    State s;
    s.words = words_;
    // The words after the last accepted draw are read only by the next draw.
    s.index = taken_ > 0 ? at_[taken_ - 1] + 1 : start_;
    return s;
}

}  // namespace tessaro::mt
