// The Mersenne Twister mirror: refill and the block-wise draws.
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

void Draws::load(const State& s) noexcept
{
    words_ = s.words;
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
        scan(0);
    } while (count_ == 0);
    return span();
}

void Draws::save(State& s) const noexcept
{
    s.words = words_;
    // The words after the last accepted draw are read only by the next draw.
    s.index = taken_ > 0 ? at_[taken_ - 1] + 1 : start_;
}

}  // namespace tessaro::mt
