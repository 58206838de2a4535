// The live strategy of Tessaro_Strategy as an absorbing chain over
// (balance, counter, section), on a fair single-zero wheel with a fixed
// table maximum and a table on which every pass places and settles its bet.
#pragma once

#include "odds/ends.hpp"
#include "odds/solve.hpp"

#include "engine/money.hpp"

#include <array>
#include <cstdint>

namespace tessaro::odds {

using money::Num;

/// The settings of a live run: the money arguments (the three balances
/// rounded as the run rounds them), the table maximum per position, and
/// whether the first number is drawn from 1 to 36 ("Instant Roulette").
struct LiveSetting {
    Num base_unit, initial_balance, goal, max_loss, table_max;
    bool instant;
};

enum Label { kWon, kLost, kTableLimit, kTied, kLabels };

struct LiveOdds {
    std::array<double, kLabels> labels;
    double expected_spins;
    double expected_balance;
    std::uint64_t states;
    EndLaw ends;
};

/// About how many states the chain of `s` has, counted without building it.
double estimated_states(const LiveSetting& s);

/// The states of `s`: counted exactly without building them (`counted`),
/// or, for a setting off the lattice of its moves, estimated.
struct StateCount {
    double states;
    bool counted;
};
StateCount live_states(const LiveSetting& s, const money::Rounder& round2, Poll poll);

/// Throws TooLarge past `budget` states (before any state is built when the
/// count passes it, or the estimate passes 1.5 times it), Unsolvable when the
/// chain has no answer or leaves exact arithmetic.
LiveOdds live_odds(const LiveSetting& s, const money::Rounder& round2, std::uint64_t budget, Poll poll);

}  // namespace tessaro::odds
