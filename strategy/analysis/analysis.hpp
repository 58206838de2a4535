// What the offline analysis files share: their constants, the literal run
// loop, and the bridges between Python values and native money.
#pragma once

#include "../shell/tessaro.hpp"
#include "gate.hpp"
#include "names.hpp"
#include "tables.hpp"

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

/// The four money arguments when each is an exact int of a safe size or an
/// exact float; nothing otherwise.
std::optional<Money> money_of(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss);
/// A native value as the Python object it stands for.
Owned object_of(Num v);
/// round(x, 2) natively, with the interpreter's round where the emulation
/// does not reach.
money::Rounder interpreter_rounder() noexcept;

/// Whether `f` is this module's own Tessaro_Simulator.
bool is_own_simulator(Borrowed f) noexcept;

// When the native paths may stand in for the rules: only where no Python
// code that the rules run could tell the difference.

/// Whether the builtin `round` fetched at load is the interpreter's own, so
/// that round(x, 2) may be computed natively.
bool stock_round() noexcept;
/// Whether looking `name` up in the namespace now (the module's dict, then
/// the builtins' where the name is missing) runs no Python code: every key it
/// can meet is an exact str.
bool silent_lookup(Borrowed name) noexcept;
/// Whether no profile or trace function is set in this thread, and no
/// sys.monitoring tool is registered: either would see the Python calls
/// (randint and what it calls) that a native run skips.
bool unobserved() noexcept;

}  // namespace tessaro::analysis
