// What the offline analysis files share: their constants, the literal run
// loop, the bridges between Python values and native money, and the gate
// that says when a native road may be taken.
#pragma once

#include "engine/tables.hpp"
#include "strategy/analysis/gate.hpp"
#include "strategy/analysis/names.hpp"
#include "strategy/shell/tessaro.hpp"

#include <array>
#include <optional>

namespace tessaro::analysis {

/// The analysis's part of the module's constant table.
const Names& names() noexcept;

/// The variables of a run at a loop test, as Python objects.
struct Loop {
    Owned base_unit, initial_balance, goal, max_loss;  // the last three rounded
    Owned balance, bet;
    int counter = 0;
    int group = 0;
};

/// Tessaro_Simulator following the rules call for call.
Owned general_simulator(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss);
/// The rest of a run from its loop test, call for call; "yes" or "no".
Owned general_loop(Loop& s);

/// A native value as the Python object it stands for.
using bridge::object_of;
/// round(x, 2) natively, with the interpreter's round where the emulation
/// does not reach.
money::Rounder interpreter_rounder() noexcept;

}  // namespace tessaro::analysis
