// Keys of money values for the state maps: a Python int or float as the
// exact value it holds, tagged with its type, since the two meet the loop
// tests differently.
#pragma once

#include "engine/money.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tessaro::odds {

using money::Num;

/// A balance as a map key: the int's value or the float's bits.
struct MoneyKey {
    std::uint64_t bits;
    bool is_int;

    static MoneyKey of(Num v) noexcept
    {
        return {v.is_int ? static_cast<std::uint64_t>(v.i) : std::bit_cast<std::uint64_t>(v.d), v.is_int};
    }
    bool operator==(const MoneyKey&) const noexcept = default;
};

inline std::size_t mix(std::uint64_t x) noexcept
{
    // A 64-bit finaliser: neighbouring balances land far apart.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

}  // namespace tessaro::odds
