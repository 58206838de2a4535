// The layer that both modules use between Python values and the engine's:
// which amounts the engine takes as they are, their native values and the
// objects they stand for, the interpreter's round where the engine's own
// rounding does not reach, the tables that the rules have click points for,
// and the base unit search. Written once, so that the strategy and the odds
// admit, round and refuse alike.
#pragma once

#include "capi/constants.hpp"
#include "capi/ops.hpp"
#include "engine/money.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro::bridge {

using capi::Borrowed;
using capi::Owned;
using money::Num;

// --- amounts -------------------------------------------------------------------

/// The largest magnitude of an int amount that the engine takes: ints up to
/// 2^36 keep every product and sum of a run below 2^53.
inline constexpr long long kIntLimit = 1LL << 36;

/// The value of exact int `v` when it fits a machine word; nothing for any
/// other object (a subclass of int included) and for a larger int.
inline std::optional<long long> machine_int(Borrowed v) noexcept
{
    if (!PyLong_CheckExact(v.get())) {
        return std::nullopt;
    }
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
    if (overflow != 0) {
        return std::nullopt;
    }
    return i;
}

/// How an amount stands to the engine's money.
enum class Admission : std::uint8_t {
    Native,       // an exact float, or an int of at most kIntLimit in magnitude
    IntTooLarge,  // an int beyond kIntLimit
    NotANumber,   // any other object, a subclass of int or float among them
};

/// Whether a bool is taken as the int it equals (the odds take it; the
/// strategy's rules would see a bool where the native road sees an int).
enum class Bools : bool { Refused, AsInts };

struct Amount {
    Admission admission;
    Num value;  // when native
};

/// An amount as the engine would take it.
inline Amount amount_of(Borrowed v, Bools bools) noexcept
{
    PyObject* o = v.get();
    if (PyFloat_CheckExact(o)) {
        return {Admission::Native, Num::of_float(capi::float_value(o))};
    }
    if (PyLong_CheckExact(o) || (bools == Bools::AsInts && PyBool_Check(o))) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && i >= -kIntLimit && i <= kIntLimit) {
            return {Admission::Native, Num::of_int(i)};
        }
        return {Admission::IntTooLarge, Num{}};
    }
    return {Admission::NotANumber, Num{}};
}

/// The native value of an amount the engine takes as it is, else nothing.
inline std::optional<Num> native_amount(Borrowed v, Bools bools) noexcept
{
    const Amount a = amount_of(v, bools);
    if (a.admission != Admission::Native) {
        return std::nullopt;
    }
    return a.value;
}

/// A native value as the Python object it stands for: an int or a float.
inline Owned object_of(Num v) { return v.is_int ? capi::integer(v.i) : capi::floating(v.d); }

// --- rounding ------------------------------------------------------------------

/// round(x, 2) by the interpreter's `round` (with `two` its int 2), for a
/// double that the engine's rounding leaves to it: the slow road of a
/// money::Rounder. What `round` raises propagates as ErrorAlreadySet.
double interpreter_round2(Borrowed round, Borrowed two, double x);

// --- tables --------------------------------------------------------------------

/// The names of the tables that the rules have click points for
/// (rules::kTableNames), in their order, as str objects.
std::vector<capi::Constant> table_names();

/// The index in `names` (made by table_names) of the first name equal to
/// `table`, comparing in their order with the interpreter's ==; a table
/// that none equals raises the ValueError of click_on_section.
std::size_t supported_table(const std::vector<capi::Constant>& names, Borrowed table);

// --- the base unit search ------------------------------------------------------

/// What the search calls besides its estimate: the module's builtin `max`,
/// its 0.0, and the str "index".
struct SearchNames {
    Borrowed max, zero, index;
};

/// The best of the candidates on estimated success percentages, with
/// `estimate(base_unit)` an estimate and `after()` run after each candidate:
///     estimates = []
///     for base_unit in base_units:
///         if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
///             estimates.append(estimate(base_unit))
///         else:
///             estimates.append(0.0)
///     best = max(estimates)
///     return base_units[estimates.index(best)], best
template <class Estimate, class After>
Owned best_base_unit(Borrowed base_units, Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
                     const SearchNames& n, Estimate&& estimate, After&& after)
{
    Owned estimates = capi::new_list();
    Owned candidates = capi::iter(base_units);
    while (Owned base_unit = capi::next(candidates)) {
        if (capi::le(base_unit, goal) && capi::le(base_unit, initial_balance) &&
            capi::le(base_unit, max_loss)) {
            capi::append(estimates, estimate(Borrowed(base_unit)));
        }
        else {
            capi::append(estimates, n.zero);
        }
        after();
    }
    Owned best = capi::call(n.max, estimates);
    Owned index = capi::call_method(estimates, n.index, best);
    return capi::tuple(capi::subscript(base_units, index), best);
}

}  // namespace tessaro::bridge
