// One simulated run on native values: the run's loop over the step tables,
// in integer cents where the tables allow it, else on Python-typed values.
#pragma once

#include "mersenne.hpp"
#include "tables.hpp"

#include <bit>
#include <type_traits>

namespace tessaro::analysis {

enum class Step { Finished, Paused };

/// A source of draws has `bool take(int group)`: it takes the next draw and
/// tells whether its number is in `group`. The mirror's draws can also be
/// looked at ahead, which lets a run settle a whole streak at once.
template <class Source>
inline constexpr bool kLooksAhead = std::is_same_v<Source, mt::Draws>;

/// The state of one run between spins, and the loop that plays it.
class Run {
public:
    explicit Run(const RunTables& t) noexcept : t_(t) { restart(); }

    /// Back to the state before the first loop test.
    void restart() noexcept
    {
        counter_ = 0;
        group_ = 0;
        cents_ = t_.cents.start;
        float_ = t_.cents.start_float ? 1 : 0;
        balance_ = t_.initial_balance;
    }

    /// Whether the next loop test passes, so that the next step is a spin.
    bool spins_next() const noexcept
    {
        if (counter_ >= kSteps) {
            return false;
        }
        if (t_.cents_ok) {
            const CentsTables& c = t_.cents;
            return cents_ >= c.floor[float_][counter_] && cents_ < c.target[float_];
        }
        return money::ge(balance_, t_.floor[counter_]) && money::lt(balance_, t_.target);
    }

    /// Spins until the run ends, or until `budget` spins are spent: it then
    /// pauses at a loop test that passed, before its spin. The numbers of
    /// the spins come from `source` (see kLooksAhead).
    template <class Source>
    Step play(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        return t_.cents_ok ? play_cents(source, budget) : play_values(source, budget, round2);
    }

    /// The run's answer: balance >= initial_balance + goal.
    bool yes() const noexcept
    {
        return t_.cents_ok ? cents_ >= t_.cents.target[float_] : money::ge(balance_, t_.target);
    }

    // The run's variables as the rules hold them.
    Num balance() const noexcept
    {
        if (!t_.cents_ok) {
            return balance_;
        }
        return float_ ? Num::of_float(money::of_cents(cents_)) : Num::of_int(cents_ / 100);
    }
    Num bet() const noexcept { return t_.stake[static_cast<std::size_t>(counter_ < kSteps ? counter_ : 0)]; }
    int counter() const noexcept { return counter_; }
    int group() const noexcept { return group_; }

private:
    /// The run's variables in cents, as one streak walk moves them.
    struct Cents {
        std::int64_t cents;
        int fl;  // the balance is a float
        int counter;
        int group;
    };
    enum class Walk { Settled, Ended, Unknown };

    template <class Source>
    Step play_cents(Source& source, std::uint64_t& budget)
    {
        const CentsTables& c = t_.cents;
        Cents s{cents_, float_, counter_, group_};
        const int stake_float = c.stake_float ? 1 : 0;
        Step step = Step::Finished;
        while (s.counter < kSteps && s.cents >= c.floor[s.fl][s.counter] && s.cents < c.target[s.fl]) {
            if constexpr (kLooksAhead<Source>) {
                if (s.counter == 0 && budget >= kSteps && c.walks) {
                    const Walk w = walk(source, s, budget);
                    if (w == Walk::Settled) {
                        continue;
                    }
                    if (w == Walk::Ended) {
                        break;
                    }
                }
            }
            if (budget == 0) {
                step = Step::Paused;
                break;
            }
            // One spin by the rules.
            --budget;
            s.cents -= c.stake[s.counter];
            s.fl |= stake_float;
            if (source.take(s.group)) {
                s.cents += c.credit[s.counter];
                s.fl = 1;  // a hit's credit is a float
                s.group = s.group == 5 ? 0 : s.group + 1;
                s.counter = 0;
            }
            else {
                ++s.counter;  // the 44th miss in a row ends the run
            }
        }
        cents_ = s.cents;
        float_ = s.fl;
        counter_ = s.counter;
        group_ = s.group;
        return step;
    }

    /// From a loop test at counter 0 that passed: the misses up to the next
    /// hit and the hit itself, or the end of the run inside the streak, in
    /// one step. Unknown when the block's draws do not reach far enough to
    /// tell; the caller then spins one by one.
    Walk walk(mt::Draws& draws, Cents& s, std::uint64_t& budget) const noexcept
    {
        const CentsTables& c = t_.cents;
        const std::uint64_t hits = draws.window(s.group);
        const int misses = hits != 0 ? std::countr_zero(hits) : 64;  // before the next hit
        if (misses >= kSteps && draws.available() < kSteps) {
            return Walk::Unknown;
        }
        // The balance is a float from the first stake on when the stakes are.
        const int fl = s.fl | (c.stake_float ? 1 : 0);
        const int last = misses < kSteps ? misses : kSteps - 1;  // the last loop test in the streak
        if (s.cents >= c.reach[fl][last]) {
            if (misses < kSteps) {
                s.cents += c.hit_gain[misses];
                s.fl = 1;
                s.group = s.group == 5 ? 0 : s.group + 1;
                take(draws, budget, misses + 1);
                return Walk::Settled;
            }
            s.cents -= c.spent[kSteps];
            s.fl = fl;
            s.counter = kSteps;
            take(draws, budget, kSteps);
            return Walk::Ended;
        }
        // The run ends inside the streak, at the first loop test that fails.
        int m = 1;
        while (s.cents >= c.floor[fl][m] + c.spent[m]) {
            ++m;
        }
        s.cents -= c.spent[m];
        s.fl = fl;
        s.counter = m;
        take(draws, budget, m);
        return Walk::Ended;
    }

    static void take(mt::Draws& draws, std::uint64_t& budget, int spins) noexcept
    {
        draws.skip(spins);
        budget -= static_cast<std::uint64_t>(spins);
    }

    template <class Source>
    Step play_values(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        while (spins_next()) {
            if (budget == 0) {
                return Step::Paused;
            }
            --budget;
            const std::size_t k = static_cast<std::size_t>(counter_);
            balance_ = round2(money::sub(balance_, t_.stake[k]));
            if (source.take(group_)) {
                balance_ = round2(money::add(balance_, t_.credit[k]));
                counter_ = 0;
                group_ = group_ == 5 ? 0 : group_ + 1;
            }
            else {
                ++counter_;
            }
        }
        return Step::Finished;
    }

    const RunTables& t_;
    std::int64_t cents_ = 0;
    int float_ = 0;  // the balance is a float (0 or 1: the threshold row)
    Num balance_;
    int counter_ = 0;
    int group_ = 0;
};

}  // namespace tessaro::analysis
