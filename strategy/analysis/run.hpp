// One simulated run on native values: the run's loop over the step tables,
// in integer cents where the tables allow it, else on Python-typed values.
#pragma once

#include "mersenne.hpp"
#include "tables.hpp"

namespace tessaro::analysis {

/// A run at a loop test, in integer cents: its balance, whether that
/// balance is a float (0 or 1: the threshold row) and the misses in a row.
/// The group a spin covers does not enter: every group holds six numbers.
struct CentsPosition {
    std::int64_t cents;
    int fl;
    int counter;
};

/// Whether the loop test at `p` passes, so that the next step is a spin;
/// the 44th miss in a row ends the run as a failed test does.
inline bool spins_next(const CentsTables& c, const CentsPosition& p) noexcept
{
    return p.counter < kSteps && p.cents >= c.floor[p.fl][p.counter] && p.cents < c.target[p.fl];
}

/// The position after the spin at `p`: the stake paid, then a hit's credit
/// (a float, and the count of misses starts again) or one more miss.
inline CentsPosition after_spin(const CentsTables& c, const CentsPosition& p, bool hit) noexcept
{
    const std::size_t k = static_cast<std::size_t>(p.counter);
    const std::int64_t cents = p.cents - c.stake[k] + (hit ? c.credit[k] : 0);
    const int fl = p.fl | (c.stake_float ? 1 : 0) | (hit ? 1 : 0);
    return {cents, fl, hit ? 0 : p.counter + 1};
}

/// The run's answer at `p`: balance >= initial_balance + goal.
inline bool yes(const CentsTables& c, const CentsPosition& p) noexcept { return p.cents >= c.target[p.fl]; }

/// The same on the values as the interpreter holds them, for settings whose
/// amounts leave the integer-cents range.
struct ValuePosition {
    Num balance;
    int counter;
};

inline bool spins_next(const RunTables& t, const ValuePosition& p) noexcept
{
    return p.counter < kSteps && money::ge(p.balance, t.floor[static_cast<std::size_t>(p.counter)]) &&
           money::lt(p.balance, t.target);
}

/// balance = round(balance - bet_amount, 2), then on a hit
/// balance = round(balance + 36 * round(bet_amount / 6, 2), 2).
inline ValuePosition after_spin(const RunTables& t, const ValuePosition& p, bool hit,
                                const money::Rounder& round2)
{
    const std::size_t k = static_cast<std::size_t>(p.counter);
    const Num paid = round2(money::sub(p.balance, t.stake[k]));
    if (hit) {
        return {round2(money::add(paid, t.credit[k])), 0};
    }
    return {paid, p.counter + 1};
}

inline bool yes(const RunTables& t, const ValuePosition& p) noexcept
{
    return money::ge(p.balance, t.target);
}

enum class Step { Finished, Paused };

/// Takes a source's draws one by one from its current span, and tells the
/// source how far it got when done (also when unwinding). A source has
/// `span()`, `taken(next)` and `refill()`, as mt::Draws does.
template <class Source>
class Reader {
public:
    explicit Reader(Source& source) noexcept : source_(source), span_(source.span()) {}
    ~Reader() { source_.taken(span_.next); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int next()
    {
        if (span_.next == span_.end) [[unlikely]] {
            source_.taken(span_.next);
            span_ = source_.refill();
        }
        return *span_.next++;
    }

private:
    Source& source_;
    mt::Span span_;
};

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
        if (t_.cents_ok) {
            return analysis::spins_next(t_.cents, CentsPosition{cents_, float_, counter_});
        }
        return analysis::spins_next(t_, ValuePosition{balance_, counter_});
    }

    /// Spins until the run ends, or until `budget` spins are spent: it then
    /// pauses at a loop test that passed, before its spin. The numbers of
    /// the spins come from `source` (see Reader).
    template <class Source>
    Step play(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        return t_.cents_ok ? play_cents(source, budget) : play_values(source, budget, round2);
    }

    /// The run's answer: balance >= initial_balance + goal.
    bool yes() const noexcept
    {
        return t_.cents_ok ? analysis::yes(t_.cents, CentsPosition{cents_, float_, counter_})
                           : analysis::yes(t_, ValuePosition{balance_, counter_});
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
    template <class Source>
    Step play_cents(Source& source, std::uint64_t& budget)
    {
        const CentsTables& c = t_.cents;
        Reader<Source> draws(source);
        CentsPosition p{cents_, float_, counter_};
        int group = group_;
        Step step = Step::Finished;
        while (analysis::spins_next(c, p)) {
            if (budget == 0) {
                step = Step::Paused;
                break;
            }
            --budget;
            const int result = draws.next();
            // A hit is unpredictable: settle it without a branch.
            const bool hit = c.group_of[result] == group;
            p = after_spin(c, p, hit);
            group = hit ? (group == 5 ? 0 : group + 1) : group;
        }
        cents_ = p.cents;
        float_ = p.fl;
        counter_ = p.counter;
        group_ = group;
        return step;
    }

    template <class Source>
    Step play_values(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        Reader<Source> draws(source);
        while (spins_next()) {
            if (budget == 0) {
                return Step::Paused;
            }
            --budget;
            const int result = draws.next();
            const bool hit = t_.group_of[static_cast<std::size_t>(result)] == group_;
            const ValuePosition p = after_spin(t_, ValuePosition{balance_, counter_}, hit, round2);
            balance_ = p.balance;
            counter_ = p.counter;
            group_ = hit ? (group_ == 5 ? 0 : group_ + 1) : group_;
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
