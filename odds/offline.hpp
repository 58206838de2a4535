// The offline model of Tessaro_Simulator as an absorbing chain over the
// positions a run reaches at its loop tests, reduced over miss streaks.
#pragma once

#include "odds/ends.hpp"
#include "odds/solve.hpp"

#include "engine/tables.hpp"

#include <cstdint>

namespace tessaro::odds {

/// What one setting of the offline model comes to.
struct OfflineOdds {
    double success;         // P(the run answers "yes")
    double expected_spins;  // E[spins of one run]
    double expected_balance;
    std::uint64_t states;  // the (balance, counter) positions a run can reach at a loop test
    EndLaw ends;
};

/// The odds of the setting whose tables are `t`. Throws TooLarge past
/// `budget` positions, Unsolvable when the chain has no answer.
/// `poll` is called every few milliseconds.
OfflineOdds offline_odds(const analysis::RunTables& t, const money::Rounder& round2, std::uint64_t budget,
                         Poll poll);

}  // namespace tessaro::odds
