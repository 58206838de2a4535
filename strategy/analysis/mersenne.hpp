// A mirror of the interpreter's Mersenne Twister: the 624-word state with its
// read position, and the stream of randint(0, 36) draws it yields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaro::mt {

inline constexpr int kWords = 624;

/// The generator state as getstate() shows it: the words and the index of
/// the next word to read (624 means the next read twists first).
struct State {
    std::array<std::uint32_t, kWords> words{};
    int index = kWords;
};

/// The block that follows `from` (the generator's refill), written to `to`.
void twist(const std::uint32_t* from, std::uint32_t* to) noexcept;

/// The output of one state word.
constexpr std::uint32_t temper(std::uint32_t y) noexcept
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    return y ^ (y >> 18);
}

/// A run of draws ready to be taken, in order.
struct Span {
    const std::uint8_t* next;
    const std::uint8_t* end;
};

/// The draws of randint(0, 36) on the stock generator: each is getrandbits(6),
/// the top 6 bits of one output, repeated until it is below 37. The accepted
/// draws of a whole block are made at once; a reader takes them from `span()`,
/// reports how far it got with `taken()`, and asks for `refill()` when the
/// span is used up. `state()` tells where the generator then stands.
class Draws {
public:
    void load(const State& s) noexcept;

    Span span() const noexcept { return {value_.data() + taken_, value_.data() + count_}; }
    void taken(const std::uint8_t* next) noexcept { taken_ = static_cast<int>(next - value_.data()); }
    /// The draws of the next block (the current one must be used up).
    Span refill() noexcept;

    /// Writes where the generator stands into `s`.
    void save(State& s) const noexcept;
    State state() const noexcept
    {
        State s;
        save(s);
        return s;
    }

private:
    void scan(int from) noexcept;

    std::array<std::uint32_t, kWords> words_{};
    std::array<std::uint32_t, kWords> spare_{};  // the next block is made here
    std::array<std::uint8_t, kWords> top_{};     // getrandbits(6) of every word
    std::array<std::uint8_t, kWords> value_{};
    std::array<std::uint16_t, kWords> at_{};  // the word each accepted draw came from
    int count_ = 0;
    int taken_ = 0;
    int start_ = kWords;  // the read position when the current block was scanned
};

}  // namespace tessaro::mt
