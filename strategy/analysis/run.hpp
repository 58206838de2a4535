// One simulated run on native values: the run's loop over the step tables,
// in integer cents where the tables allow it, else on Python-typed values.
#pragma once

#include "mersenne.hpp"
#include "tables.hpp"

namespace tessaro::analysis {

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
    /// the spins come from `source` (see Reader).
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
    template <class Source>
    Step play_cents(Source& source, std::uint64_t& budget)
    {
        const CentsTables& c = t_.cents;
        Reader<Source> draws(source);
        std::int64_t cents = cents_;
        int fl = float_;
        int counter = counter_;
        int group = group_;
        const int stake_float = c.stake_float ? 1 : 0;
        Step step = Step::Finished;
        while (counter < kSteps && cents >= c.floor[fl][counter] && cents < c.target[fl]) {
            if (budget == 0) {
                step = Step::Paused;
                break;
            }
            --budget;
            cents -= c.stake[counter];
            fl |= stake_float;
            const int result = draws.next();
            // A hit is unpredictable: settle it without a branch.
            const bool hit = c.group_of[result] == group;
            cents += hit ? c.credit[counter] : 0;
            fl |= hit ? 1 : 0;  // a hit's credit is a float
            group = hit ? (group == 5 ? 0 : group + 1) : group;
            counter = hit ? 0 : counter + 1;  // the 44th miss in a row ends the run
        }
        cents_ = cents;
        float_ = fl;
        counter_ = counter;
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
            const std::size_t k = static_cast<std::size_t>(counter_);
            balance_ = round2(money::sub(balance_, t_.stake[k]));
            const int result = draws.next();
            if (t_.group_of[static_cast<std::size_t>(result)] == group_) {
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
