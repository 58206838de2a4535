// The offline chain. Between two hits a run's path is fixed: the k-th miss
// in a row pays the stake of step k, whatever the group. So the chain is
// kept over the positions right after a hit (and the start), each with its
// streak walked out once: at every loop test of the streak the run either
// ends, or hits (probability 6/37) into another such position, or misses.
// The steps themselves are the simulator's own: after_spin and spins_next of
// run.hpp, which its spin-by-spin roads play (the step kernel, kernel.hpp,
// with the amounts looked up in the run's tables).
#include "odds/offline.hpp"

#include "odds/chain_keys.hpp"
#include "odds/solve.hpp"

#include "engine/run.hpp"

#include <array>
#include <unordered_map>

namespace tessaro::odds {

namespace {

using analysis::CentsPosition;
using analysis::kSteps;
using analysis::ValuePosition;

// Every group holds six of the 37 numbers.
constexpr double kHit = double{rules::kGroupSize} / double{rules::kNumbers};
constexpr std::uint64_t kPollStates = std::uint64_t{1} << 20;

/// P(k misses in a row), k = 0..kSteps.
std::array<double, kSteps + 1> miss_streaks() noexcept
{
    std::array<double, kSteps + 1> q{};
    q[0] = 1.0;
    for (std::size_t k = 1; k <= kSteps; ++k) {
        q[k] = q[k - 1] * double{rules::kNumbers - rules::kGroupSize} / double{rules::kNumbers};
    }
    return q;
}

/// The simulator's steps in integer cents.
struct CentsWalk {
    const analysis::CentsTables& c;
    using Position = CentsPosition;
    Position start() const noexcept { return {c.start, c.start_float ? 1 : 0, 0}; }
    bool spins_next(const Position& p) const noexcept { return analysis::spins_next(c, p); }
    Position after(const Position& p, bool hit) const noexcept { return analysis::after_spin(c, p, hit); }
    bool yes(const Position& p) const noexcept { return analysis::yes(c, p); }
    bool floor_passed(const Position& p) const noexcept { return p.cents >= c.floor[p.fl][p.counter]; }
    double balance(const Position& p) const noexcept { return money::of_cents(p.cents); }
    Num value(const Position& p) const noexcept
    {
        return p.fl != 0 ? Num::of_float(money::of_cents(p.cents)) : Num::of_int(p.cents / 100);
    }
    MoneyKey key(const Position& p) const noexcept
    {
        return {static_cast<std::uint64_t>(p.cents), p.fl == 0};
    }
};

/// The simulator's steps on the interpreter's values.
struct ValueWalk {
    const analysis::RunTables& t;
    const money::Rounder& round2;
    using Position = ValuePosition;
    Position start() const noexcept { return {t.initial_balance, 0}; }
    bool spins_next(const Position& p) const noexcept { return analysis::spins_next(t, p); }
    Position after(const Position& p, bool hit) const { return analysis::after_spin(t, p, hit, round2); }
    bool yes(const Position& p) const noexcept { return analysis::yes(t, p); }
    bool floor_passed(const Position& p) const noexcept
    {
        return money::ge(p.balance, t.floor[static_cast<std::size_t>(p.counter)]);
    }
    double balance(const Position& p) const noexcept { return p.balance.as_double(); }
    Num value(const Position& p) const noexcept { return p.balance; }
    MoneyKey key(const Position& p) const noexcept { return MoneyKey::of(p.balance); }
};

struct KeyHash {
    std::size_t operator()(const MoneyKey& k) const noexcept { return mix(k.bits ^ (k.is_int ? 0x9e37 : 0)); }
};

/// The chain over the positions after a hit: values are (success, spins,
/// final balance).
template <class Walk>
OfflineOdds explore(const Walk& walk, std::uint64_t budget, Poll poll)
{
    using Position = typename Walk::Position;
    static const std::array<double, kSteps + 1> q = miss_streaks();
    std::vector<Position> origins{walk.start()};
    std::unordered_map<MoneyKey, std::uint32_t, KeyHash> index{{walk.key(origins[0]), 0}};
    Chain<3> chain;
    Endings endings;
    std::uint64_t states = 0;
    for (std::size_t i = 0; i < origins.size(); ++i) {
        Position p = origins[i];
        std::array<double, 3> b{};
        double ends = 0.0;
        for (int k = 0;; ++k) {
            ++states;
            if (states > budget) {
                throw TooLarge{budget};
            }
            if (states % kPollStates == 0) {
                poll();
            }
            if (!walk.spins_next(p)) {
                // Ends here after k misses in a row, with probability q^k.
                b[0] += walk.yes(p) ? q[k] : 0.0;
                b[1] += q[k] * k;
                b[2] += q[k] * walk.balance(p);
                ends = q[k];
                // The 44th miss in a row ends the run before any test.
                const StopReason why = k == static_cast<int>(kSteps) ? kLimit
                                       : walk.floor_passed(p)        ? kGoal
                                                                     : kMargin;
                endings.add(static_cast<std::uint32_t>(i), walk.value(p), why);
                break;
            }
            const Position hit = walk.after(p, true);
            auto [at, added] = index.try_emplace(walk.key(hit), static_cast<std::uint32_t>(origins.size()));
            if (added) {
                origins.push_back(hit);
            }
            const double p_hit = q[k] * kHit;
            chain.edges.push_back({at->second, p_hit});
            b[1] += p_hit * (k + 1);
            p = walk.after(p, false);
        }
        chain.close_state(b, ends);
    }
    const std::vector<double> visits = occupancy(chain, poll);
    const auto x = totals(chain, visits);
    return {x[0], x[1], x[2], states, endings.law(chain, visits)};
}

}  // namespace

OfflineOdds offline_odds(const analysis::RunTables& t, const money::Rounder& round2, std::uint64_t budget,
                         Poll poll)
{
    if (t.cents_ok) {
        return explore(CentsWalk{t.cents}, budget, poll);
    }
    return explore(ValueWalk{t, round2}, budget, poll);
}

}  // namespace tessaro::odds
