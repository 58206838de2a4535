// What one setting of a simulated run fixes before the first spin: the rounded
// amounts, the stake, loop thresholds and hit credit of every progression
// step, and the same in integer cents where that is provably identical.
#pragma once

#include "money.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace tessaro::analysis {

using money::Num;

/// The progression (base units a number at each count of misses) and its
/// length, which is also the number of misses in a row that ends a run.
inline constexpr int kSteps = 44;
inline constexpr std::array<int, kSteps> kProg = {1,   1,   1,   1,   1,   2,   2,   2,   3,    3,    4,
                                                  5,   6,   7,   8,   10,  12,  14,  17,  21,   25,   30,
                                                  36,  43,  52,  63,  75,  91,  109, 131, 158,  190,  228,
                                                  274, 330, 396, 477, 573, 689, 829, 996, 1198, 1440, 1732};

/// The six groups of numbers, each two runs of three pockets facing each
/// other on the wheel, in their stored order.
inline constexpr std::array<std::array<int, 6>, 6> kGroups = {{
    {5, 15, 16, 19, 24, 32},
    {1, 2, 4, 20, 21, 33},
    {9, 14, 17, 25, 31, 34},
    {6, 13, 18, 22, 27, 29},
    {7, 11, 12, 28, 30, 36},
    {3, 8, 10, 23, 26, 35},
}};

/// The group of each number 0..36; -1 for the zero, which is in none.
std::array<std::int8_t, 37> make_group_of() noexcept;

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
    std::array<std::int8_t, 37> group_of{};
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
    std::array<Num, kSteps> stake{};      // round(prog[k] * 6 * base_unit, 2)
    std::array<Num, kSteps> floor{};      // initial_balance - max_loss + round(stake, 2)
    std::array<Num, kSteps> sixth{};      // round(stake / 6, 2)
    std::array<Num, kSteps> credit{};     // 36 * sixth
    Num target;                           // initial_balance + goal
    std::array<std::int8_t, 37> group_of{};
    bool cents_ok = false;
    CentsTables cents;
};

/// The tables of one setting, rounding as the interpreter does. They are
/// made on the heap: several kilobytes that would otherwise sit on the C
/// stack of a call that Python code can re-enter.
std::unique_ptr<RunTables> make_tables(const Money& m, const money::Rounder& round2);
/// The same, kept for the last few distinct settings: the tables are a pure
/// function of the four values and their types, so a setting that repeats
/// (the runs of an estimate, a host calling run after run) finds them made.
std::shared_ptr<const RunTables> cached_tables(const Money& m, const money::Rounder& round2);

}  // namespace tessaro::analysis
