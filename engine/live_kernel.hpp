// The live rules, stated once over a policy of values: the first stake, the
// stake of a section bet, the loop test, the booking of a stake, the
// settlement table, the counter and the close-out's label. The odds chain
// plays them on native money (NativeValues below); Tessaro_Strategy plays
// them on Python objects, its policy looking `fibo` and `max_bets` up at
// every use, so that each operation below is one operation of the
// interpreter, in the order written. A policy `v` offers:
//
//     v.integer(n)                the int n
//     v.base_unit(), v.initial_balance(), v.max_loss(), v.goal()
//     v.fibo(counter)             fibo(counter)
//     v.table_maximum()           the table's maximum bet, asked now
//     v.add, v.sub, v.mul, v.truediv, v.round2
//     v.ge, v.lt, v.le, v.gt, v.ne
//     v.in(value, numbers)        `value in numbers`, in the list's order
//     v.is(section, s)            `section == <the name of s>`
//
// Every amount is whatever type the policy's operations return (`auto`):
// an int times an int stays an int on native values, as in the interpreter.
#pragma once

#include "engine/money.hpp"
#include "engine/rules.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace tessaro::live_kernel {

using rules::Section;

/// Which part of the loop test stopped the run, in the order it tests them;
/// kGoesOn when all three hold.
enum class Stop { kMargin, kGoal, kLimit, kGoesOn };

/// The close-out's outcome, in the order it tests them.
enum class Label { kWon, kLost, kTableLimit, kTied };

/// What a winning position returns, in units of fibo(counter) * base_unit:
/// `factor` on each of `chips` chips; factor 0 for a loss.
struct Payout {
    int factor = 0;
    int chips = 0;
    constexpr explicit operator bool() const noexcept { return factor != 0; }
};

// --- the stakes ------------------------------------------------------------

/// The first stake, before any section is chosen: round(9 * base_unit, 2).
template <class V>
auto first_stake(const V& v)
{
    return v.round2(v.mul(v.integer(rules::kFirstStakeChips), v.base_unit()));
}

/// A section bet's stake: round(fibo(counter) * chips * base_unit, 2).
template <class V, class C>
auto stake(const V& v, int chips, const C& counter)
{
    return v.round2(v.mul(v.mul(v.fibo(counter), v.integer(chips)), v.base_unit()));
}

// --- the loop --------------------------------------------------------------

/// The loop condition, its three parts from left to right:
///     balance >= (initial_balance - max_loss) + bet_amount
///     and balance < initial_balance + goal
///     and fibo(counter) * base_unit <= the table's maximum
/// The first part that fails says why the run stops.
template <class V, class M, class B, class C>
Stop loop_test(const V& v, const M& balance, const B& bet_amount, const C& counter)
{
    const auto margin = v.add(v.sub(v.initial_balance(), v.max_loss()), bet_amount);
    if (!v.ge(balance, margin)) {
        return Stop::kMargin;
    }
    if (!v.lt(balance, v.add(v.initial_balance(), v.goal()))) {
        return Stop::kGoal;
    }
    const auto unit = v.mul(v.fibo(counter), v.base_unit());  // fibo before the table's maximum
    return v.le(unit, v.table_maximum()) ? Stop::kGoesOn : Stop::kLimit;
}

/// The stake booked on a pass that placed the bet:
///     balance = round(balance - round(bet_amount, 2), 2)
template <class V, class M, class B>
auto book(const V& v, const M& balance, const B& bet_amount)
{
    return v.round2(v.sub(balance, v.round2(bet_amount)));
}

/// The settlement table, each list tested once, as nested tests read:
///     if result in tier:
///         if section == "tier": 18 on one chip
///     elif result in orphelins:
///         if section == "orphelins":
///             36 on one chip if result == 1 or result == 17, else 18
///     elif result in voisins:
///         if section == "voisins":
///             9 on two chips on the corner, 12 on two chips on the trio,
///             else 18 on one chip
template <class V, class R, class S>
constexpr Payout payout(const V& v, const R& result, const S& section)
{
    if (v.in(result, rules::kTierNumbers)) {
        return v.is(section, rules::kTier) ? Payout{rules::kSplitFactor, 1} : Payout{};
    }
    if (v.in(result, rules::kOrphelinsNumbers)) {
        if (!v.is(section, rules::kOrphelins)) {
            return {};
        }
        const bool top = v.in(result, rules::kOrphelinsTopNumbers);
        return {top ? rules::kOrphelinsTop : rules::kSplitFactor, 1};
    }
    if (v.in(result, rules::kVoisinsNumbers)) {
        if (!v.is(section, rules::kVoisins)) {
            return {};
        }
        if (v.in(result, rules::kCorner)) {
            return {rules::kCornerFactor, rules::kCornerAndTrioChips};
        }
        if (v.in(result, rules::kTrio)) {
            return {rules::kTrioFactor, rules::kCornerAndTrioChips};
        }
        return {rules::kSplitFactor, 1};
    }
    return {};
}

/// A win's return: round((factor * fibo(counter)) * base_unit, 2), or
/// round(((factor * fibo(counter)) * chips) * base_unit, 2) on the two-chip
/// positions, the integer factor first.
template <class V, class F>
auto gain(const V& v, Payout p, const F& fibo)
{
    auto units = v.mul(v.integer(p.factor), fibo);
    if (p.chips != 1) {
        units = v.mul(units, v.integer(p.chips));
    }
    return v.round2(v.mul(units, v.base_unit()));
}

/// The settlement of a bet that `p` says how it went: a win adds the rounded
/// return, rounds the balance and sets counter to 1; a loss adds 1 to
/// counter. `fibo()` gives fibo(counter), asked on a win only.
template <class V, class M, class C, class F>
void settle(const V& v, M& balance, C& counter, Payout p, F&& fibo)
{
    if (!p) {
        counter = v.add(counter, v.integer(1));
        return;
    }
    balance = v.round2(v.add(balance, gain(v, p, fibo())));
    counter = v.integer(1);
}

// --- the close-out ---------------------------------------------------------

/// The outcome label, tested in this order:
///     "Won"          balance >= initial_balance + goal
///     "Lost"         balance < (initial_balance - max_loss) + round(bet_amount, 2)
///                    and balance != initial_balance
///     "Table Limit"  round(bet_amount / 6, 2) > the table's maximum
///     "Tied"         otherwise
template <class V, class M, class B>
Label label(const V& v, const M& balance, const B& bet_amount)
{
    if (v.ge(balance, v.add(v.initial_balance(), v.goal()))) {
        return Label::kWon;
    }
    // The subtraction before the rounding, as Python evaluates the operands.
    const auto floor = v.sub(v.initial_balance(), v.max_loss());
    const auto margin = v.add(floor, v.round2(bet_amount));
    if (v.lt(balance, margin) && v.ne(balance, v.initial_balance())) {
        return Label::kLost;
    }
    const auto per_tier_position = v.round2(v.truediv(bet_amount, v.integer(rules::kTableLimitPositions)));
    return v.gt(per_tier_position, v.table_maximum()) ? Label::kTableLimit : Label::kTied;
}

// --- native values ---------------------------------------------------------

/// The tests of the settlement on a native number and section.
struct NativeTests {
    template <std::size_t N>
    constexpr bool in(int n, const std::array<int, N>& numbers) const noexcept
    {
        return rules::contains(numbers, n);
    }
    constexpr bool is(Section section, Section s) const noexcept { return section == s; }
};

/// What the settlement returns for number n on a bet on section s, in units
/// of fibo(counter) * base_unit: 0 for a loss. The two-chip positions are
/// (factor * f) * 2, the same int as (factor * 2) * f.
constexpr int return_factor(Section s, int n) noexcept
{
    const Payout p = payout(NativeTests{}, n, s);
    return p.factor * p.chips;
}

/// Beyond this many losses in a row fibo(counter) * 36 leaves the doubles'
/// exact integers.
inline constexpr int kMaxCounter = 70;

/// fibo(0..kMaxCounter + 1) as ints.
inline constexpr std::array<std::int64_t, kMaxCounter + 2> kFibo = [] {
    std::array<std::int64_t, kMaxCounter + 2> f{};
    f[1] = f[2] = 1;
    for (int n = 3; n <= kMaxCounter + 1; ++n) {
        f[n] = f[n - 1] + f[n - 2];
    }
    return f;
}();

/// A live setting's values on native money: ints are int64, amounts Num.
/// `Refuse` says what becomes of a value the native money cannot hold:
/// Refuse::too_many_losses() past kMaxCounter, Refuse::inexact() for an int
/// stake past the doubles' exact integers; both throw.
template <class Refuse>
struct NativeValues : NativeTests {
    money::Num base_unit_, initial_balance_, max_loss_, goal_, table_max_;
    const money::Rounder& round2_;

    std::int64_t integer(int n) const noexcept { return n; }
    money::Num base_unit() const noexcept { return base_unit_; }
    money::Num initial_balance() const noexcept { return initial_balance_; }
    money::Num max_loss() const noexcept { return max_loss_; }
    money::Num goal() const noexcept { return goal_; }
    money::Num table_maximum() const noexcept { return table_max_; }

    std::int64_t fibo(int counter) const
    {
        if (counter > kMaxCounter) {
            Refuse::too_many_losses();
        }
        return kFibo[static_cast<std::size_t>(counter)];
    }

    static std::int64_t mul(std::int64_t a, std::int64_t b) noexcept { return a * b; }
    static std::int64_t add(std::int64_t a, std::int64_t b) noexcept { return a + b; }
    /// n * x for an int n, exact or refused.
    static money::Num mul(std::int64_t n, money::Num x)
    {
        if (x.is_int && !(std::fabs(static_cast<double>(n)) * std::fabs(x.as_double()) < 0x1p53)) {
            Refuse::inexact();
        }
        return money::mul(money::Num::of_int(n), x);
    }
    static money::Num add(money::Num a, money::Num b) noexcept { return money::add(a, b); }
    static money::Num sub(money::Num a, money::Num b) noexcept { return money::sub(a, b); }
    static money::Num truediv(money::Num a, std::int64_t k) noexcept { return money::truediv(a, k); }
    money::Num round2(money::Num x) const { return round2_(x); }
    static bool ge(money::Num a, money::Num b) noexcept { return money::ge(a, b); }
    static bool lt(money::Num a, money::Num b) noexcept { return money::lt(a, b); }
    static bool le(money::Num a, money::Num b) noexcept { return money::le(a, b); }
    static bool gt(money::Num a, money::Num b) noexcept { return money::gt(a, b); }
    static bool ne(money::Num a, money::Num b) noexcept { return money::ne(a, b); }
};

namespace check {

/// Every number a bet on section s covers returns something, and no other.
constexpr bool wins_lie_in_the_section() noexcept
{
    for (int s = 0; s < rules::kSections; ++s) {
        for (int n = 0; n < rules::kNumbers; ++n) {
            const bool wins = return_factor(static_cast<Section>(s), n) != 0;
            if (wins != (rules::section_of(n) == s)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace check

static_assert(check::wins_lie_in_the_section());

}  // namespace tessaro::live_kernel
