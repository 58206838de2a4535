// Money as the interpreter computes it: exact ints and IEEE doubles with
// Python's mixed arithmetic and comparisons, and round(x, 2) for doubles.
#pragma once

#include <cmath>
#include <cstdint>

namespace tessaro::money {

/// A Python int (|i| stays below 2^53, so it converts to a double exactly)
/// or a Python float.
struct Num {
    bool is_int = true;
    std::int64_t i = 0;
    double d = 0.0;

    static Num of_int(std::int64_t v) noexcept { return {true, v, 0.0}; }
    static Num of_float(double v) noexcept { return {false, 0, v}; }
    double as_double() const noexcept { return is_int ? static_cast<double>(i) : d; }
    bool finite() const noexcept { return is_int || std::isfinite(d); }
};

// int op int stays an int; anything with a float is done in doubles.
inline Num add(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? Num::of_int(a.i + b.i) : Num::of_float(a.as_double() + b.as_double());
}
inline Num sub(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? Num::of_int(a.i - b.i) : Num::of_float(a.as_double() - b.as_double());
}
inline Num mul(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? Num::of_int(a.i * b.i) : Num::of_float(a.as_double() * b.as_double());
}
/// a / k, a true division: always a float, correctly rounded.
inline Num truediv(Num a, std::int64_t k) noexcept
{
    return Num::of_float(a.as_double() / static_cast<double>(k));
}

// Comparisons are exact: ints compare as ints, and an int meets a float as
// the double it converts to exactly.
inline bool ge(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? a.i >= b.i : a.as_double() >= b.as_double();
}
inline bool lt(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? a.i < b.i : a.as_double() < b.as_double();
}
inline bool le(Num a, Num b) noexcept { return ge(b, a); }
inline bool gt(Num a, Num b) noexcept { return lt(b, a); }
inline bool eq(Num a, Num b) noexcept
{
    return a.is_int && b.is_int ? a.i == b.i : a.as_double() == b.as_double();
}
/// a != b: true for a nan, as the interpreter answers.
inline bool ne(Num a, Num b) noexcept { return !eq(a, b); }

/// Below this magnitude x * 100 keeps half-integers representable, and the
/// emulation below is exact.
inline constexpr double kFastLimit = 0x1p43;
/// From this magnitude on every double is an integer, which round keeps.
inline constexpr double kIntegral = 0x1p52;

/// round(x, 2) for |x| < kFastLimit: `cents` is the integer nearest to the
/// exact value of x * 100 (a tie going to the even one) and `value` the double
/// nearest to cents / 100, with the sign of x on a zero.
struct Rounded {
    double value;
    std::int64_t cents;
};

/// x * 100 as hi + lo exactly (Dekker's product: x split in two halves of
/// 26 bits, each of which times 100 is exact).
inline void times100(double x, double& hi, double& lo) noexcept
{
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    hi = x * 100.0;
    const double c = kSplit * x;
    const double high = c - (c - x);
    const double low = x - high;
    lo = (high * 100.0 - hi) + low * 100.0;
}

/// The integer nearest to v, ties to even, for |v| < 2^51: adding 1.5 * 2^52
/// leaves no fraction bits, so the addition itself rounds.
inline double nearest_integer(double v) noexcept
{
    constexpr double kShifter = 0x1.8p52;
    return (v + kShifter) - kShifter;
}

inline Rounded round2_fast(double x) noexcept
{
    double hi = 0.0, lo = 0.0;
    times100(x, hi, lo);  // x * 100 == hi + lo exactly
    double n = nearest_integer(hi);
    const double off = hi - n;  // exact
    // Only a half-integer hi can be a tie; the exact value decides it.
    if (off == 0.5 && lo > 0.0) {
        n += 1.0;
    }
    else if (off == -0.5 && lo < 0.0) {
        n -= 1.0;
    }
    const double value = n == 0.0 ? std::copysign(0.0, x) : n / 100.0;  // n / 100 correctly rounded
    return {value, static_cast<std::int64_t>(n)};
}

/// round(x, 2) for every double; the magnitudes the emulation does not cover
/// go to `slow` (the interpreter's own round).
class Rounder {
public:
    using Slow = double (*)(double x, void* context);
    Rounder(Slow slow, void* context) noexcept : slow_(slow), context_(context) {}

    double operator()(double x) const
    {
        const double m = std::fabs(x);
        if (m < kFastLimit) {
            return round2_fast(x).value;
        }
        if (m >= kIntegral || !std::isfinite(x)) {
            return x;  // integers, infinities and nan come back unchanged
        }
        return slow_(x, context_);
    }
    /// round(v, 2): an int comes back unchanged.
    Num operator()(Num v) const { return v.is_int ? v : Num::of_float((*this)(v.d)); }

private:
    Slow slow_;
    void* context_;
};

/// The double nearest to cents / 100 (|cents| < 2^53).
inline double of_cents(std::int64_t cents) noexcept { return static_cast<double>(cents) / 100.0; }

}  // namespace tessaro::money
