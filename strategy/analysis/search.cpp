// Tessaro_Optimal_Base_Unit: the host's candidate base unit with the best
// estimated success percentage.
#include "strategy/analysis/analysis.hpp"

namespace tessaro {

/// print("Please wait while calculating the optimal base unit ...")
/// estimates = []
/// base_units = Borvane.get_base_units(casino, table, currency)
/// for base_unit in base_units:
///     if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
///         estimates.append(Tessaro_Percentage(base_unit, initial_balance, goal, max_loss, username, True))
///     else:
///         estimates.append(0.0)
/// max_percentage = max(estimates)
/// index = estimates.index(max_percentage)
/// return base_units[index], max_percentage
Owned optimal_base_unit(Borrowed casino, Borrowed table, Borrowed currency, Borrowed initial_balance,
                        Borrowed goal, Borrowed max_loss, Borrowed username)
{
    const Constants& c = constants();
    const analysis::Names& n = analysis::names();
    capi::call(shell().print(), n.search_text);
    Owned get_base_units = capi::getattr(lookup(c.Borvane), n.get_base_units);
    Owned base_units = capi::call(get_base_units, casino, table, currency);
    const auto estimate = [&](Borrowed base_unit) {
        return capi::call(lookup(c.Tessaro_Percentage), base_unit, initial_balance, goal, max_loss, username,
                          Borrowed(Py_True));
    };
    return bridge::best_base_unit(base_units, initial_balance, goal, max_loss,
                                  {builtins().max, c.float0, n.index}, estimate, [] {});
}

}  // namespace tessaro
