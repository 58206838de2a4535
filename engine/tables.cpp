// The per-setting tables of a simulated run, and their integer-cents form.
#include "engine/tables.hpp"

#include "engine/mersenne.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace tessaro::analysis {

namespace {

using money::Rounder;

// Every cents value of a run stays below 2^38 in magnitude, so a balance stays
// below 2^40 cents: there a double's error is under 1e-5 of a cent, and
// rounding each sum or difference to two decimals gives back exactly the
// integer-cents result.
constexpr std::int64_t kCentsLimit = std::int64_t{1} << 38;

bool small(std::int64_t cents) noexcept { return cents > -kCentsLimit && cents < kCentsLimit; }

/// The cents of a value that came out of round(x, 2).
bool cents_of(Num v, std::int64_t& out) noexcept
{
    if (v.is_int) {
        out = v.i * 100;
        return small(v.i) && small(out);
    }
    if (!(std::fabs(v.d) < 1e9)) {
        return false;
    }
    const money::Rounded r = money::round2_fast(v.d);
    out = r.cents;
    return r.value == v.d && small(out);
}

/// The least cents c whose float balance, the double nearest c / 100, passes
/// `balance >= t`; doubles nearest to cents grow with the cents.
std::int64_t least_float_balance(Num t) noexcept
{
    const double td = t.as_double();
    auto passes = [&](std::int64_t c) { return money::ge(Num::of_float(money::of_cents(c)), t); };
    auto c = static_cast<std::int64_t>(std::ceil(td * 100.0));
    while (passes(c - 1)) {
        --c;
    }
    while (!passes(c)) {
        ++c;
    }
    return c;
}

/// The least cents of an int balance (a whole number of units) that passes.
std::int64_t least_int_balance(Num t) noexcept
{
    const std::int64_t units = t.is_int ? t.i : static_cast<std::int64_t>(std::ceil(t.d));
    return units * 100;
}

void make_streaks(CentsTables& c) noexcept
{
    c.walks = std::all_of(c.stake.begin(), c.stake.end(), [](std::int64_t s) { return s >= 0; });
    for (std::size_t k = 0; k < kSteps; ++k) {
        c.spent[k + 1] = c.spent[k] + c.stake[k];
        c.hit_gain[k] = c.credit[k] - c.spent[k + 1];
    }
    for (std::size_t f = 0; f < 2; ++f) {
        std::int64_t most = std::numeric_limits<std::int64_t>::min();
        c.reach[f][0] = most;
        for (std::size_t m = 1; m < kSteps; ++m) {
            most = std::max(most, c.floor[f][m] + c.spent[m]);
            c.reach[f][m] = most;
        }
    }
}

bool make_cents(const RunTables& t, CentsTables& c)
{
    bool ok = cents_of(t.initial_balance, c.start);
    c.start_float = !t.initial_balance.is_int;
    c.stake_float = !t.stake[0].is_int;
    auto threshold = [&](Num v, std::int64_t& as_int, std::int64_t& as_float) {
        if (!v.finite() || !(std::fabs(v.as_double()) < 1e9)) {
            return false;
        }
        as_int = least_int_balance(v);
        as_float = least_float_balance(v);
        return small(as_int) && small(as_float);
    };
    for (int k = 0; k < kSteps && ok; ++k) {
        std::int64_t sixth = 0;
        ok = cents_of(t.stake[k], c.stake[k]) && cents_of(t.sixth[k], sixth) &&
             threshold(t.floor[k], c.floor[0][k], c.floor[1][k]);
        c.credit[k] = 36 * sixth;
    }
    ok = ok && threshold(t.target, c.target[0], c.target[1]);
    if (ok) {
        make_streaks(c);
    }
    return ok;
}

}  // namespace

// The draws sort numbers into the groups by codes of their own.
constexpr bool same_groups() noexcept
{
    constexpr mt::GroupCodes codes = mt::group_codes();
    int members = 0;
    for (int g = 0; g < rules::kGroupCount; ++g) {
        for (int n : kGroups[static_cast<std::size_t>(g)]) {
            members += codes.of[static_cast<std::size_t>(n)] == g ? 1 : 0;
        }
    }
    bool drawn_again = true;  // the numbers 37..63 that randint(0, 36) draws again
    for (std::size_t n = rules::kNumbers; n < codes.of.size(); ++n) {
        drawn_again = drawn_again && codes.of[n] == mt::kRejected;
    }
    return members == rules::kGroupCount * rules::kGroupSize && codes.of[0] == mt::kZero && drawn_again;
}
static_assert(same_groups());

std::unique_ptr<RunTables> make_tables(const Money& m, const Rounder& round2)
{
    auto tables = std::make_unique<RunTables>();
    RunTables& t = *tables;
    // The roundings in the rules' order: initial_balance, max_loss, goal.
    t.initial_balance = round2(m.initial_balance);
    t.max_loss = round2(m.max_loss);
    t.goal = round2(m.goal);
    t.base_unit = m.base_unit;
    // Each step's amounts as the kernel makes them at that step.
    const kernel::Setting s = setting_of(t);
    for (int k = 0; k < kSteps; ++k) {
        t.stake[k] = kernel::stake(s, k, round2);
        t.floor[k] = kernel::floor(s, t.stake[k], round2);
        t.sixth[k] = kernel::sixth(t.stake[k], round2);
        t.credit[k] = kernel::credit(t.sixth[k]);
    }
    t.target = kernel::target(s);
    t.cents_ok = make_cents(t, t.cents);
    return tables;
}

namespace {

/// The same value of the same type: ints by value, floats by their bits
/// (0.0 and -0.0 differ, a nan is itself).
bool same(Num a, Num b) noexcept
{
    return a.is_int == b.is_int &&
           (a.is_int ? a.i == b.i : std::bit_cast<std::uint64_t>(a.d) == std::bit_cast<std::uint64_t>(b.d));
}

bool same(const Money& a, const Money& b) noexcept
{
    return same(a.base_unit, b.base_unit) && same(a.initial_balance, b.initial_balance) &&
           same(a.goal, b.goal) && same(a.max_loss, b.max_loss);
}

struct Cached {
    Money key;
    std::shared_ptr<const RunTables> tables;
};
constexpr std::size_t kCached = 8;    // a host's whole list of base units, for its search
std::array<Cached, kCached> g_cache;  // the newest first

}  // namespace

std::shared_ptr<const RunTables> cached_tables(const Money& m, const Rounder& round2)
{
    for (std::size_t i = 0; i < kCached && g_cache[i].tables; ++i) {
        if (same(g_cache[i].key, m)) {
            std::rotate(g_cache.begin(), g_cache.begin() + static_cast<std::ptrdiff_t>(i),
                        g_cache.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return g_cache[0].tables;
        }
    }
    std::shared_ptr<const RunTables> made = make_tables(m, round2);
    std::rotate(g_cache.begin(), g_cache.end() - 1, g_cache.end());
    g_cache[0] = {m, made};
    return made;
}

}  // namespace tessaro::analysis
