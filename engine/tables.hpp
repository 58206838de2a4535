// What one setting of a simulated run fixes before the first spin: the rounded
// amounts, the stake, loop thresholds and hit credit of every progression
// step, and the same in integer cents where that is provably identical.
#pragma once

#include "engine/kernel.hpp"
#include "engine/money.hpp"

#include "engine/rules.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace tessaro::analysis {

using money::Num;

// The progression and the groups (rules.hpp).
using rules::kGroups;
using rules::kProg;
using rules::kSteps;

/// The four arguments of a run, as the values they hold.
struct Money {
    Num base_unit, initial_balance, goal, max_loss;
};

/// The run's thresholds and amounts in integer cents. A balance typed int
/// (index 0) and one typed float (index 1) meet a threshold differently, so
/// each threshold has both forms: the least balance, in cents, that passes.
struct CentsTables {
    std::array<std::array<std::int64_t, kSteps>, 2> floor{};  // balance >= floor: [float][counter]
    std::array<std::int64_t, 2> target{};                     // balance >= target
    std::array<std::int64_t, kSteps> stake{};
    std::array<std::int64_t, kSteps> credit{};  // 36 times the rounded sixth
    std::int64_t start = 0;
    bool start_float = false;
    bool stake_float = false;
    // A streak from counter 0, settled at once, where no stake is negative
    // (`walks`): a balance that only falls keeps passing the target test. After m misses in a row the
    // balance is b - spent[m]; its loop test passes while
    // b >= floor[f][m] + spent[m], so the tests of counters 1..j all pass when
    // b >= reach[f][j] (reach[f][0] is below every balance). A hit after d
    // misses leaves b + hit_gain[d].
    std::array<std::int64_t, kSteps + 1> spent{};
    std::array<std::array<std::int64_t, kSteps>, 2> reach{};
    std::array<std::int64_t, kSteps> hit_gain{};
    bool walks = false;
};

struct RunTables {
    Num initial_balance, max_loss, goal;  // after rounding
    Num base_unit;
    std::array<Num, kSteps> stake{};   // round(prog[k] * 6 * base_unit, 2)
    std::array<Num, kSteps> floor{};   // initial_balance - max_loss + round(stake, 2)
    std::array<Num, kSteps> sixth{};   // round(stake / 6, 2)
    std::array<Num, kSteps> credit{};  // 36 * sixth
    Num target;                        // initial_balance + goal
    bool cents_ok = false;
    CentsTables cents;
};

/// The kernel's view of a setting whose tables are `t`.
inline kernel::Setting setting_of(const RunTables& t) noexcept
{
    return {t.base_unit, t.initial_balance, t.max_loss, t.goal};
}

/// The tables of one setting, rounding as the interpreter does. They are
/// made on the heap: several kilobytes that would otherwise sit on the C
/// stack of a call that Python code can re-enter.
std::unique_ptr<RunTables> make_tables(const Money& m, const money::Rounder& round2);
/// The same, kept for the last few distinct settings: the tables are a pure
/// function of the four values and their types, so a setting that repeats
/// (the runs of an estimate, a host calling run after run) finds them made.
std::shared_ptr<const RunTables> cached_tables(const Money& m, const money::Rounder& round2);

}  // namespace tessaro::analysis
