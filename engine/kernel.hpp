// One spin of the offline model, as the rules state it, on native values:
// the definition that every fast road is an optimisation of. The run's
// per-setting tables (tables.cpp) are this kernel's amounts made ahead; the
// cents road, the double road and the streak walk (run.hpp) play by those
// tables and are proven equal to the kernel by the test drivers, and, in a
// build with TESSARO_SHADOW, by every native run itself.
//
//     while balance >= initial_balance - max_loss + round(bet_amount, 2)
//           and balance < initial_balance + goal:
//         balance = round(balance - bet_amount, 2)
//         if randint(0, 36) in groups[group_index]:
//             balance = round(balance + 36 * round(bet_amount / 6, 2), 2)
//             bet_amount = round(6 * base_unit, 2)
//             group_index = (group_index + 1) % 6
//             counter = 0
//         else:
//             counter += 1
//             if counter >= len(prog): break
//             bet_amount = round(prog[counter] * 6 * base_unit, 2)
#pragma once

#include "engine/money.hpp"

#include "engine/rules.hpp"

#include <cstddef>

namespace tessaro::analysis::kernel {

using money::Num;
using money::Rounder;

/// What a run keeps fixed: its base unit and its three amounts, rounded.
struct Setting {
    Num base_unit, initial_balance, max_loss, goal;
};

/// A run at a loop test.
struct State {
    Num balance;
    Num bet;
    int counter;  // misses in a row; kSteps once the 44th miss has ended the run
    int group;
};

/// bet_amount after k misses in a row: round(prog[k] * 6 * base_unit, 2),
/// multiplied in this order (prog[0] is 1, so the first stake is
/// round(6 * base_unit, 2)).
inline Num stake(const Setting& s, int k, const Rounder& round2)
{
    const int units = rules::kProg[static_cast<std::size_t>(k)] * rules::kGroupSize;
    return round2(money::mul(Num::of_int(units), s.base_unit));
}

/// The loop test's floor for stake `bet`: initial_balance - max_loss, then
/// round(bet, 2) added.
inline Num floor(const Setting& s, Num bet, const Rounder& round2)
{
    return money::add(money::sub(s.initial_balance, s.max_loss), round2(bet));
}

/// initial_balance + goal.
inline Num target(const Setting& s) { return money::add(s.initial_balance, s.goal); }

/// One number's share of stake `bet`: round(bet / 6, 2), a true division.
inline Num sixth(Num bet, const Rounder& round2) { return round2(money::truediv(bet, rules::kGroupSize)); }

/// A hit's credit: 36 times the rounded sixth.
inline Num credit(Num sixth) { return money::mul(Num::of_int(rules::kHitReturn), sixth); }

/// The run before its first loop test.
inline State start(const Setting& s, const Rounder& round2)
{
    return {s.initial_balance, stake(s, 0, round2), 0, 0};
}

/// Whether the loop test passes, so that the next step is a spin; the 44th
/// miss in a row ends the run before any test.
inline bool spins_next(const Setting& s, const State& r, const Rounder& round2)
{
    return r.counter < rules::kSteps && money::ge(r.balance, floor(s, r.bet, round2)) &&
           money::lt(r.balance, target(s));
}

/// One spin from a loop test that passed, its draw a hit on the group or not.
inline State spin(const Setting& s, const State& r, bool hit, const Rounder& round2)
{
    State next = r;
    next.balance = round2(money::sub(r.balance, r.bet));
    if (hit) {
        next.balance = round2(money::add(next.balance, credit(sixth(r.bet, round2))));
        next.bet = stake(s, 0, round2);
        next.group = rules::next_group(r.group);
        next.counter = 0;
        return next;
    }
    next.counter = r.counter + 1;
    if (next.counter < rules::kSteps) {
        next.bet = stake(s, next.counter, round2);
    }
    return next;
}

/// The run's answer: balance >= initial_balance + goal.
inline bool yes(const Setting& s, const State& r) { return money::ge(r.balance, target(s)); }

}  // namespace tessaro::analysis::kernel
