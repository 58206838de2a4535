// One simulated run on native values: the run's loop over the step tables,
// in integer cents where the tables allow it, else on Python-typed values.
// Both are the step kernel (kernel.hpp) with its amounts looked up in the
// tables; the streak walk settles many of its spins at once.
#pragma once

#include "engine/mersenne.hpp"
#include "engine/tables.hpp"

#include <bit>
#if TESSARO_SHADOW
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>
#endif

// The walk is made twice by GCC and Clang on x86-64: for the generic target
// and for processors with the population count and trailing zero count
// instructions (those of the avx2 level), the one chosen at run time; the
// functions it calls are inlined into both.
#if TESSARO_MT_X86_64 && (defined(__GNUC__) || defined(__clang__))
#define TESSARO_RUN_COUNTS 1
#define TESSARO_RUN_COUNTS_TARGET __attribute__((target("popcnt,bmi")))
#define TESSARO_RUN_INLINE [[gnu::always_inline]] inline
#else
#define TESSARO_RUN_COUNTS 0
#define TESSARO_RUN_INLINE inline
#endif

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

/// One spin from a loop test that passed, in place: the stake paid, then a
/// hit's credit (a float, and the count of misses starts again) or one more
/// miss. The kernel's spin (kernel::spin) in cents; `stake_float` is
/// c.stake_float as 0 or 1, which a loop keeps in a register.
inline void spin_cents(const CentsTables& c, CentsPosition& p, int stake_float, bool hit) noexcept
{
    p.cents -= c.stake[static_cast<std::size_t>(p.counter)];
    p.fl |= stake_float;
    if (hit) {
        p.cents += c.credit[static_cast<std::size_t>(p.counter)];
        p.fl = 1;  // a hit's credit is a float
        p.counter = 0;
    }
    else {
        ++p.counter;  // the 44th miss in a row ends the run
    }
}

/// The position after the spin at `p`.
inline CentsPosition after_spin(const CentsTables& c, const CentsPosition& p, bool hit) noexcept
{
    CentsPosition next = p;
    spin_cents(c, next, c.stake_float ? 1 : 0, hit);
    return next;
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
/// balance = round(balance + 36 * round(bet_amount / 6, 2), 2): the kernel's
/// spin with the stake and the credit looked up.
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

/// How a burst of play stopped: the run ended, or its spins were spent.
enum class Step { Finished, Paused };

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
    /// pauses at a loop test that passed, before its spin. A source of draws
    /// has `bool take(int group)`, which takes the next draw and tells
    /// whether its number is in `group`; the mirror's draws (mt::Draws) can
    /// also be looked at ahead, which lets a run settle a whole streak at
    /// once.
    template <class Source>
    Step play(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
#if TESSARO_SHADOW
        if constexpr (std::is_same_v<Source, mt::Draws>) {
            mt::Draws::Cursor at = source.cursor();
            const Step step = play(source, at, budget, round2);
            source.seek(at.pos);
            return step;
        }
        else {
            // The draws as the fast road took them, for the kernel to take again.
            Recorded<Source> recorded{source, {}};
            const Shadow before = shadow(budget);
            const Step step = fast(recorded, budget, round2);
            std::size_t i = 0;
            check(before, budget, step, round2, [&](int group) {
                if (i >= recorded.draws.size() || recorded.draws[i].group != group) {
                    mismatch(before, "the kernel takes a draw for another group than the fast road");
                }
                return recorded.draws[i++].hit;
            });
            return step;
        }
#else
        return fast(source, budget, round2);
#endif
    }

    /// The same on the mirror's draws from the cursor `at`, which is left
    /// where the run stopped: a loop over many runs keeps the draw position
    /// in a register rather than passing it through the mirror at every
    /// run, and seeks once when it is done.
    Step play(mt::Draws& draws, mt::Draws::Cursor& at, std::uint64_t& budget, const money::Rounder& round2)
    {
#if TESSARO_SHADOW
        // A copy of the draws from the same position, for the kernel.
        auto again = std::make_unique<mt::Draws>(draws);
        again->seek(at.pos);
        const Shadow before = shadow(budget);
        const Step step = fast(draws, at, budget, round2);
        check(before, budget, step, round2, [&](int group) { return again->take(group); });
        if (again->cursor().pos != at.pos) {
            mismatch(before, "the kernel's draws end elsewhere in the generator than the fast road's");
        }
        return step;
#else
        return fast(draws, at, budget, round2);
#endif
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
    // The fast roads.
    template <class Source>
    Step fast(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        return t_.cents_ok ? play_cents(source, budget) : play_values(source, budget, round2);
    }

    Step fast(mt::Draws& draws, mt::Draws::Cursor& at, std::uint64_t& budget, const money::Rounder& round2)
    {
        if (t_.cents_ok) {
            return play_cents(draws, at, budget);
        }
        draws.seek(at.pos);
        const Step step = play_values(draws, budget, round2);
        at = draws.cursor();
        return step;
    }

#if TESSARO_SHADOW
    // The shadow road: every play is played again by the step kernel from
    // the same state on the same draws, and the two must end in the same
    // state, at the same place in the generator, having stopped for the same
    // reason. A difference is a fault in a fast road. It is found in code
    // with no interpreter (the drivers and the floor play by it too), while
    // the mirror holds the generator, whose state is then suspect as well:
    // the process stops there, with the setting and both states, rather than
    // let a wrong answer or a wrong generator state reach Python code.

    /// The run's state as the kernel holds it.
    kernel::State kernel_state() const noexcept { return {balance(), bet(), counter_, group_}; }

    struct Shadow {
        kernel::State state;
        std::uint64_t budget;
    };
    Shadow shadow(std::uint64_t budget) const noexcept { return {kernel_state(), budget}; }

    template <class Source>
    struct Recorded {
        struct Draw {
            int group;
            bool hit;
        };
        Source& source;
        std::vector<Draw> draws;
        bool take(int group)
        {
            const bool hit = source.take(group);
            draws.push_back({group, hit});
            return hit;
        }
    };

    static bool same(Num a, Num b) noexcept
    {
        return a.is_int == b.is_int &&
               (a.is_int ? a.i == b.i
                         : std::bit_cast<std::uint64_t>(a.d) == std::bit_cast<std::uint64_t>(b.d));
    }

    static void print(const char* label, const kernel::State& s) noexcept
    {
        std::fprintf(stderr, "  %s: balance %s%.17g, bet %s%.17g, counter %d, group %d\n", label,
                     s.balance.is_int ? "int " : "float ", s.balance.as_double(),
                     s.bet.is_int ? "int " : "float ", s.bet.as_double(), s.counter, s.group);
    }

    [[noreturn]] void mismatch(const Shadow& before, const char* what,
                               const kernel::State* by_kernel = nullptr) const noexcept
    {
        const kernel::Setting s = setting_of(t_);
        std::fprintf(
            stderr,
            "TESSARO_SHADOW: the native run and the step kernel differ: %s\n"
            "  setting: base_unit %.17g, initial_balance %.17g, max_loss %.17g, goal %.17g (%s road)\n",
            what, s.base_unit.as_double(), s.initial_balance.as_double(), s.max_loss.as_double(),
            s.goal.as_double(), t_.cents_ok ? "cents" : "values");
        print("from", before.state);
        print("native now", kernel_state());
        if (by_kernel != nullptr) {
            print("kernel now", *by_kernel);
        }
        std::fflush(stderr);
        std::abort();
    }

    /// The kernel's spins from `before`, as many as the fast road made, each
    /// drawn by `draw(group)`, against where the fast road got.
    template <class Draw>
    void check(const Shadow& before, std::uint64_t budget, Step step, const money::Rounder& round2,
               Draw&& draw) const
    {
        const kernel::Setting s = setting_of(t_);
        kernel::State k = before.state;
        for (std::uint64_t spins = before.budget - budget; spins > 0; --spins) {
            if (!kernel::spins_next(s, k, round2)) {
                mismatch(before, "the native run spins where the kernel's loop test ends the run", &k);
            }
            k = kernel::spin(s, k, draw(k.group), round2);
        }
        const kernel::State got = kernel_state();
        const bool bet_same = k.counter >= kSteps || same(k.bet, got.bet);
        if (!same(k.balance, got.balance) || k.counter != got.counter || k.group != got.group || !bet_same) {
            mismatch(before, "a different state after the same spins", &k);
        }
        if (kernel::spins_next(s, k, round2) != (step == Step::Paused)) {
            mismatch(before,
                     step == Step::Paused ? "the native run pauses where the kernel's run has ended"
                                          : "the native run ends where the kernel's run goes on",
                     &k);
        }
    }
#endif

    /// The run's variables in cents, as one streak walk moves them.
    struct Cents {
        std::int64_t cents;
        int fl;  // the balance is a float
        int counter;
        int group;
    };
    enum class Walk { Settled, Ended };

    template <class Source>
    Step play_cents(Source& source, std::uint64_t& budget)
    {
        const CentsTables& c = t_.cents;
        Cents s{cents_, float_, counter_, group_};
        Step step = Step::Finished;
        while (s.counter < kSteps && s.cents >= c.floor[s.fl][s.counter] && s.cents < c.target[s.fl]) {
            if (budget == 0) {
                step = Step::Paused;
                break;
            }
            --budget;
            spin(c, s, c.stake_float ? 1 : 0, source.take(s.group));
        }
        store(s);
        return step;
    }

    Step play_cents(mt::Draws& draws, std::uint64_t& budget)
    {
        mt::Draws::Cursor at = draws.cursor();
        const Step step = play_cents(draws, at, budget);
        draws.seek(at.pos);
        return step;
    }

    /// The same on the mirror's draws: from a loop test at counter 0, a whole
    /// streak at once. The walk counts the misses before each hit with a
    /// population count and finds the hit with a count of trailing zeros,
    /// one instruction each where the processor has them (the avx2 and
    /// avx512 levels), more where the level may not.
    Step play_cents(mt::Draws& draws, mt::Draws::Cursor& at, std::uint64_t& budget)
    {
#if TESSARO_RUN_COUNTS
        if (mt::level() >= mt::Level::Avx2) {
            return play_cents_counting(draws, at, budget);
        }
#endif
        return walk_cents(draws, at, budget);
    }

#if TESSARO_RUN_COUNTS
    TESSARO_RUN_COUNTS_TARGET Step play_cents_counting(mt::Draws& draws, mt::Draws::Cursor& at,
                                                       std::uint64_t& budget)
    {
        return walk_cents(draws, at, budget);
    }
#endif

    TESSARO_RUN_INLINE Step walk_cents(mt::Draws& draws, mt::Draws::Cursor& at, std::uint64_t& budget)
    {
        const CentsTables& c = t_.cents;
        Cents s{cents_, float_, counter_, group_};
        const int stake_float = c.stake_float ? 1 : 0;
        const bool walks = c.walks;
        Step step = Step::Finished;
        while (s.counter < kSteps && s.cents >= c.floor[s.fl][s.counter] && s.cents < c.target[s.fl]) {
            if (s.counter == 0 && budget >= kSteps && walks) {
                if (s.fl == 1) {
                    const Float f = hits_as_float(draws, at, s, budget);
                    if (f == Float::Over) {
                        break;
                    }
                    if (f == Float::Moved) {
                        continue;  // back at a loop test at counter 0 that passed
                    }
                }
                if (walk(draws, at.pos, s, budget) == Walk::Settled) {
                    continue;
                }
                break;
            }
            if (budget == 0) {
                step = Step::Paused;
                break;
            }
            --budget;
            spin(c, s, stake_float, draws.draw(s.group, at));
        }
        store(s);
        return step;
    }

    /// What a walk of the float streaks did: settled some and stopped at a
    /// loop test at counter 0 that passed, ended the run, or settled none.
    enum class Float { Moved, Over, None };

    /// The common streaks, with the balance a float (as it is after the
    /// first hit): from a loop test at counter 0 that passed, each streak
    /// that ends in a hit and whose loop tests all pass is settled at once,
    /// with the row of float thresholds held in registers, and a streak in
    /// which a loop test fails ends the run there. Stops before a streak
    /// whose hit one window of the planes does not show, or one of 44 misses,
    /// or when the spins left run low, always at counter 0. The run's end is
    /// settled here rather than left to the caller's tests: where a run ends
    /// is random, and every branch taken the other way from the usual one
    /// costs a misprediction. The loop carries the position alone from one
    /// hit to the next (a load, a shift, a count of zeros, an add); the
    /// misses, the money and the making of words ahead hang off it.
    TESSARO_RUN_INLINE Float hits_as_float(mt::Draws& draws, mt::Draws::Cursor& at, Cents& s,
                                           std::uint64_t& budget) const noexcept
    {
        const CentsTables& c = t_.cents;
        const std::int64_t floor = c.floor[1][0];
        const std::int64_t target = c.target[1];
        const auto& reach = c.reach[1];
        std::int64_t cents = s.cents;
        int group = s.group;
        std::uint64_t pos = at.pos;
        std::uint64_t left = budget;  // in a register: the making of words may write memory
        Float result = Float::Moved;
        for (;;) {
            draws.ahead(pos);
            const std::uint64_t hits = draws.window(group, pos);
            if (hits == 0 || left < 2 * kSteps) [[unlikely]] {
                break;
            }
            const int to_hit = std::countr_zero(hits);
            const int misses =
                std::popcount(draws.window(mt::kAccepted, pos) & ((std::uint64_t{1} << to_hit) - 1));
            if (misses >= kSteps) [[unlikely]] {
                break;
            }
            if (cents < reach[static_cast<std::size_t>(misses)]) {
                // A loop test before the hit fails: the first one ends the
                // run (the hit's draw is in the window, so all before it are).
                int m = 1;
                while (cents >=
                       c.floor[1][static_cast<std::size_t>(m)] + c.spent[static_cast<std::size_t>(m)]) {
                    ++m;
                }
                cents -= c.spent[static_cast<std::size_t>(m)];
                s.counter = m;
                pos = draws.past_accepted(pos, m);
                left -= static_cast<std::uint64_t>(m);
                result = Float::Over;
                break;
            }
            const std::int64_t next = cents + c.hit_gain[static_cast<std::size_t>(misses)];
            pos += static_cast<std::uint64_t>(to_hit) + 1;
            left -= static_cast<std::uint64_t>(misses + 1);
            cents = next;
            group = rules::next_group(group);
            if (!(next >= floor && next < target)) {
                result = Float::Over;  // the next loop test fails
                break;
            }
        }
        if (result == Float::Moved && pos == at.pos) {
            result = Float::None;
        }
        s.cents = cents;
        s.group = group;
        at.pos = pos;
        budget = left;
        return result;
    }

    /// One spin by the rules, its draw a hit or not: spin_cents, and the
    /// next group after a hit.
    static void spin(const CentsTables& c, Cents& s, int stake_float, bool hit) noexcept
    {
        CentsPosition p{s.cents, s.fl, s.counter};
        spin_cents(c, p, stake_float, hit);
        s.cents = p.cents;
        s.fl = p.fl;
        s.counter = p.counter;
        s.group = hit ? rules::next_group(s.group) : s.group;
    }

    void store(const Cents& s) noexcept
    {
        cents_ = s.cents;
        float_ = s.fl;
        counter_ = s.counter;
        group_ = s.group;
    }

    /// From a loop test at counter 0 that passed: the misses up to the next
    /// hit and the hit itself, or the end of the run inside the streak, in
    /// one step from word `pos`, the planes read a window after another as
    /// far as the streak goes.
    TESSARO_RUN_INLINE Walk walk(mt::Draws& draws, std::uint64_t& pos, Cents& s,
                                 std::uint64_t& budget) const noexcept
    {
        const CentsTables& c = t_.cents;
        const int group = s.group;
        int misses = 0;
        bool hit = false;
        std::uint64_t end = 0;
        for (std::uint64_t at = pos;; at += mt::Draws::seen(at)) {
            draws.ready(at);
            const std::uint64_t hits = draws.window(group, at);
            const std::uint64_t accepted = draws.window(mt::kAccepted, at);
            if (hits != 0) {
                const int to_hit = std::countr_zero(hits);
                const int k = std::popcount(accepted & ((std::uint64_t{1} << to_hit) - 1));
                if (misses + k < kSteps) {
                    misses += k;
                    hit = true;
                    end = at + static_cast<std::uint64_t>(to_hit) + 1;
                    break;
                }
            }
            const int k = std::popcount(accepted);
            if (misses + k >= kSteps) {  // the 44th miss is in this window
                end = draws.past_accepted(at, kSteps - misses);
                misses = kSteps;
                break;
            }
            misses += k;
        }
        // The balance is a float from the first stake on when the stakes are.
        const int fl = s.fl | (c.stake_float ? 1 : 0);
        const int last = misses < kSteps ? misses : kSteps - 1;  // the last loop test in the streak
        int spins = 0;
        Walk result = Walk::Ended;
        if (s.cents >= c.reach[fl][static_cast<std::size_t>(last)]) {
            if (hit) {
                s.cents += c.hit_gain[static_cast<std::size_t>(misses)];
                s.fl = 1;
                s.group = rules::next_group(s.group);
                spins = misses + 1;
                result = Walk::Settled;
            }
            else {
                s.cents -= c.spent[kSteps];
                s.fl = fl;
                s.counter = kSteps;
                spins = kSteps;
            }
        }
        else {
            // The run ends inside the streak, at the first loop test that fails.
            int m = 1;
            while (s.cents >=
                   c.floor[fl][static_cast<std::size_t>(m)] + c.spent[static_cast<std::size_t>(m)]) {
                ++m;
            }
            s.cents -= c.spent[static_cast<std::size_t>(m)];
            s.fl = fl;
            s.counter = m;
            spins = m;
            end = draws.past_accepted(pos, m);
        }
        pos = end;
        budget -= static_cast<std::uint64_t>(spins);
        return result;
    }

    template <class Source>
    Step play_values(Source& source, std::uint64_t& budget, const money::Rounder& round2)
    {
        while (spins_next()) {
            if (budget == 0) {
                return Step::Paused;
            }
            --budget;
            const bool hit = source.take(group_);
            const ValuePosition p = after_spin(t_, ValuePosition{balance_, counter_}, hit, round2);
            balance_ = p.balance;
            counter_ = p.counter;
            group_ = hit ? rules::next_group(group_) : group_;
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
