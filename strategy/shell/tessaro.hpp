// What the strategy module's parts share: its shell (namespace lookups), the
// builtins fetched at load, the shell's constants, and the callables' bodies.
#pragma once

#include "../../capi/binding.hpp"
#include "../../capi/ops.hpp"
#include "../../capi/shell.hpp"

namespace tessaro {

using capi::Borrowed;
using capi::Owned;
using capi::Resident;

/// The strategy module's shell and process-wide load state.
capi::ModuleShell& shell() noexcept;

/// The value of a module-level name now (namespace, then builtins).
inline Owned lookup(Borrowed name) { return shell().lookup(name); }

/// The builtins fetched once at load, and whether `round` is the
/// interpreter's own (a replacement made before the load is what the rules
/// call, so the native roundings stand in only for the stock one).
struct Builtins {
    Resident range, round, max;
    bool stock_round = false;
};
const Builtins& builtins() noexcept;

/// Shared constants: names that several parts look up, small numbers.
struct Constants {
    // module-level names looked up at call time
    Resident Borvane, Quorlin, random, time, datetime, fibo, get_section_and_bet_amount, click_on_section,
        Tessaro_Simulator, Tessaro_Percentage;
    // section names
    Resident tier, orphelins, voisins;
    // numbers
    Resident int0, int1, int2, int6, int100, float0, float001;
};
const Constants& constants() noexcept;

/// round(x, 2) with the builtin fetched at load.
Owned round2(Borrowed x);

/// What the analysis remembers of the modules the load has just imported.
void remember_analysis_imports();

// The constant tables of each part, made by the load (idempotent).
void make_core_constants();
void make_live_constants();
void make_analysis_constants();

// The callables' bodies, each taking its bound arguments.
Owned fibo(Borrowed n);
Owned get_section_and_bet_amount(Borrowed result, Borrowed base_unit, Borrowed counter);
Owned click_on_section(Borrowed casino, Borrowed table, Borrowed section);
Owned strategy(const capi::Bound<11>& args);
Owned simulator(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss);
Owned percentage(const capi::Bound<6>& args);
Owned optimal_base_unit(const capi::Bound<7>& args);

}  // namespace tessaro
