// The module `tessaro_odds`: the exact odds of the offline model and of a
// live run. Its callables bind their arguments as the strategy's do, round
// the amounts with the interpreter's round in the rules' order (so a bad one
// raises what the run raises for it), and hand native values to the chains.
#include "odds/live.hpp"
#include "odds/offline.hpp"
#include "odds/rules.hpp"
#include "odds/sampled.hpp"
#include "odds/solve.hpp"

#include "bridge/bridge.hpp"
#include "capi/callable.hpp"
#include "capi/constants.hpp"
#include "capi/ops.hpp"
#include "capi/shell.hpp"
#include "engine/rules.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace tessaro::odds {

namespace {

using capi::Borrowed;
using capi::Owned;
using capi::Resident;

constexpr const char* kFile = "odds/module.cpp";

// The offline chain stores one state a hit, the live chain every state.
constexpr std::uint64_t kOfflineBudget = 50'000'000;
constexpr std::uint64_t kLiveBudget = 5'000'000;

PyStructSequence_Field g_odds_fields[] = {
    {"success", "probability that one run answers \"yes\""},
    {"expected_spins", "mean number of spins of one run"},
    {"expected_balance", "mean final balance"},
    {"states", "number of states solved"},
    {"final_balances", "probability of each final balance, in increasing order"},
    {"stop_reasons", "probability of each reason the loop ended: the goal, the floor, the 44th miss"},
    {nullptr, nullptr},
};
PyStructSequence_Desc g_odds_desc = {"tessaro_odds.Odds", "Exact odds of the offline model.", g_odds_fields,
                                     6};

PyStructSequence_Field g_live_fields[] = {
    {"labels", "probability of each outcome label"},
    {"expected_spins", "mean number of spins of one run"},
    {"expected_balance", "mean final balance"},
    {"states", "number of states solved"},
    {"final_balances", "probability of each final balance, in increasing order"},
    {"stop_reasons",
     "probability of each reason the loop ended: the goal, the loss margin, the table maximum"},
    {nullptr, nullptr},
};
PyStructSequence_Desc g_live_desc = {"tessaro_odds.LiveOdds", "Exact odds of a live run.", g_live_fields, 6};

/// The module's constants, one line a value, made once by the load.
struct Constants {
    capi::Constant index{"index"};
    capi::Constant instant_roulette{rules::kInstantTable};
    capi::Constant won{"Won"};
    capi::Constant lost{"Lost"};
    capi::Constant table_limit{"Table Limit"};
    capi::Constant tied{"Tied"};
    capi::Constant goal{"goal"};
    capi::Constant floor{"floor"};
    capi::Constant misses{"44th miss"};
    capi::Constant loss_margin{"loss margin"};
    capi::Constant table_maximum{"table maximum"};
    capi::Constant int2{2};
    capi::Constant group_size{rules::kGroupSize};
    capi::Constant first_stake_chips{rules::kFirstStakeChips};
    capi::Constant float0{0.0};
    // the tables that click_on_section has click points for, in the order it
    // tests them; a run on any other table raises at its first click
    std::vector<capi::Constant> tables = bridge::table_names();
    capi::Constant odds_type{
        Owned::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&g_odds_desc)))};
    capi::Constant live_odds_type{
        Owned::steal(reinterpret_cast<PyObject*>(PyStructSequence_NewType(&g_live_desc)))};
    // the refusal of a chain past its budget: a ValueError that a caller can
    // tell from the others by its type
    capi::Constant too_large{
        Owned::steal(capi::require(PyErr_NewException("tessaro_odds.TooLarge", PyExc_ValueError, nullptr)))};
    capi::Constant live_budget{Owned::steal(capi::require(PyLong_FromUnsignedLongLong(kLiveBudget)))};
};
capi::ConstantTable<Constants> g_constants;

/// The builtins fetched once at load.
struct Builtins {
    Resident round, max;
} g_builtins;

// --- amounts -----------------------------------------------------------------

/// round(x, 2) with the builtin fetched at load.
Owned round2(Borrowed x) { return capi::call(g_builtins.round, x, g_constants->int2); }

/// The interpreter lock, released for the numeric work of one call (the
/// exploration and the solve touch no Python object), so that other threads
/// run meanwhile. It is taken back at every poll, to run pending signal
/// handlers, and for a rounding beyond the native emulation's range. The
/// destructor takes it back on every way out, before any Python error is
/// made from a refusal.
class Unlocked {
public:
    Unlocked() noexcept : previous_(current_), state_(PyEval_SaveThread()) { current_ = this; }
    ~Unlocked()
    {
        if (state_ != nullptr) {
            PyEval_RestoreThread(state_);
        }
        current_ = previous_;
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

    /// The work of this thread's call that runs without the lock, if any.
    static Unlocked* current() noexcept { return current_; }

    /// Runs f with the lock held; an exception leaves it held, for the
    /// caller's error.
    template <class F>
    auto locked(F&& f)
    {
        PyEval_RestoreThread(state_);
        state_ = nullptr;
        auto result = f();
        state_ = PyEval_SaveThread();
        return result;
    }

private:
    static thread_local Unlocked* current_;
    Unlocked* previous_;
    PyThreadState* state_;
};
thread_local Unlocked* Unlocked::current_ = nullptr;

/// Runs f with the interpreter lock held, whether or not it was released.
template <class F>
auto with_lock(F&& f)
{
    Unlocked* u = Unlocked::current();
    return u != nullptr ? u->locked(std::forward<F>(f)) : f();
}

double slow_round(double x, void*)
{
    return with_lock([x] { return bridge::interpreter_round2(g_builtins.round, g_constants->int2, x); });
}

money::Rounder rounder() noexcept { return money::Rounder(slow_round, nullptr); }

/// A pending signal's handler runs now; its exception (KeyboardInterrupt)
/// abandons the solve.
void check_signals()
{
    with_lock([] {
        capi::check_signals();
        return 0;
    });
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_unsolved_type(const char* fn, Borrowed v)
{
    PyErr_Format(PyExc_TypeError, "%s() solves int and float amounts, not '%.200U'", fn,
                 capi::type_name(v).get());
    throw capi::ErrorAlreadySet{};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_int_too_large(const char* fn, Borrowed v)
{
    PyErr_Format(PyExc_ValueError, "%s() solves int amounts up to 2**36 in magnitude, not %R", fn, v.get());
    throw capi::ErrorAlreadySet{};
}

/// The native value of an amount: an int (a bool counts as its int) of at
/// most 2^36 in magnitude, or a float; anything else is refused.
Num native(const char* fn, Borrowed v)
{
    const bridge::Amount a = bridge::amount_of(v, bridge::Bools::AsInts);
    switch (a.admission) {
    case bridge::Admission::Native:
        return a.value;
    case bridge::Admission::IntTooLarge:
        raise_int_too_large(fn, v);
    case bridge::Admission::NotANumber:
        break;
    }
    raise_unsolved_type(fn, v);
}

/// The four amounts of an offline run, rounded as Tessaro_Simulator rounds
/// them: initial_balance, max_loss, goal, then the first stake.
analysis::Money offline_money(const char* fn, Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                              Borrowed max_loss)
{
    Owned ib = round2(initial_balance);
    Owned ml = round2(max_loss);
    Owned g = round2(goal);
    round2(capi::mul(g_constants->group_size, base_unit));  // bet_amount = round(6 * base_unit, 2)
    return {native(fn, base_unit), native(fn, ib), native(fn, g), native(fn, ml)};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_too_large(const char* fn, const TooLarge& e)
{
    if (e.estimate != 0.0 && std::isfinite(e.estimate)) {
        // PyErr_Format has no %f; the count can pass 2^64, and past a
        // count that reads as digits it is written as a power of ten.
        char estimate[32];
        std::snprintf(estimate, sizeof estimate, e.estimate < 1e18 ? "%.0f" : "%.3g", e.estimate);
        PyErr_Format(g_constants->too_large.get(),
                     "%s(): this setting's runs reach about %s states, more than %llu states; its odds are "
                     "not solved",
                     fn, estimate, static_cast<unsigned long long>(e.budget));
    }
    else {
        PyErr_Format(g_constants->too_large.get(),
                     "%s(): this setting's runs reach more than %llu states; its odds are not solved", fn,
                     static_cast<unsigned long long>(e.budget));
    }
    throw capi::ErrorAlreadySet{};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_unsolvable(const char* fn, const Unsolvable& why)
{
    PyErr_Format(PyExc_ValueError, "%s(): %s", fn, why.what());
    throw capi::ErrorAlreadySet{};
}

/// Runs a chain without the interpreter lock, turning its refusals into
/// ValueError.
template <class Solve>
auto solved(const char* fn, Solve&& solve)
{
    try {
        const Unlocked unlocked;
        return solve();
    }
    catch (const TooLarge& e) {
        raise_too_large(fn, e);
    }
    catch (const Unsolvable& e) {
        raise_unsolvable(fn, e);
    }
}

OfflineOdds offline(const char* fn, Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                    Borrowed max_loss)
{
    const analysis::Money m = offline_money(fn, base_unit, initial_balance, goal, max_loss);
    const money::Rounder round2 = rounder();
    return solved(fn, [&] {
        const std::unique_ptr<analysis::RunTables> tables = analysis::make_tables(m, round2);
        return offline_odds(*tables, round2, kOfflineBudget, check_signals);
    });
}

Owned struct_of(Borrowed type, std::initializer_list<Owned> items)
{
    Owned o = Owned::steal(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(type.get())));
    Py_ssize_t i = 0;
    for (const Owned& item : items) {
        PyStructSequence_SetItem(o.get(), i++, Py_NewRef(item.get()));
    }
    return o;
}

/// {final balance: probability}, in increasing order.
Owned final_balances(const EndLaw& law)
{
    Owned out = capi::new_dict();
    for (const FinalBalance& f : law.balances) {
        capi::require_status(
            PyDict_SetItem(out.get(), bridge::object_of(f.balance).get(), capi::floating(f.p).get()));
    }
    return out;
}

/// {reason: probability}, the reasons named in the order the loop tests them.
Owned stop_reasons(const EndLaw& law, const std::array<Borrowed, kStopReasons>& names)
{
    Owned out = capi::new_dict();
    for (std::size_t k = 0; k < kStopReasons; ++k) {
        capi::require_status(PyDict_SetItem(out.get(), names[k].get(), capi::floating(law.reasons[k]).get()));
    }
    return out;
}

Owned odds_object(const OfflineOdds& o)
{
    const Constants& c = *g_constants;
    return struct_of(c.odds_type,
                     {capi::floating(o.success), capi::floating(o.expected_spins),
                      capi::floating(o.expected_balance), Owned::steal(PyLong_FromUnsignedLongLong(o.states)),
                      final_balances(o.ends), stop_reasons(o.ends, {c.goal, c.floor, c.misses})});
}

// --- the callables -----------------------------------------------------------

/// percentage: 100 * success, unrounded.
Owned percentage_of(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    return capi::floating(100.0 * offline("percentage", base_unit, initial_balance, goal, max_loss).success);
}

/// The search of Tessaro_Optimal_Base_Unit on exact percentages
/// (percentage(base_unit, initial_balance, goal, max_loss) for each
/// candidate that passes its tests), a pending signal handled after each.
Owned optimal_base_unit(Borrowed base_units, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    const auto estimate = [&](Borrowed base_unit) {
        return percentage_of(base_unit, initial_balance, goal, max_loss);
    };
    return bridge::best_base_unit(base_units, initial_balance, goal, max_loss,
                                  {g_builtins.max, g_constants->float0, g_constants->index}, estimate,
                                  [] { capi::check_signals(); });
}

/// The ValueError of click_on_section for a table it has no points for.
void require_supported(Borrowed table) { bridge::supported_table(g_constants->tables, table); }

/// The live run's amounts, rounded as its start-up rounds them:
/// initial_balance, max_loss, goal, then the first stake round(9 * base_unit, 2).
LiveSetting live_setting(const char* fn, Borrowed table, Borrowed base_unit, Borrowed initial_balance,
                         Borrowed goal, Borrowed max_loss, Borrowed table_max)
{
    const Constants& c = *g_constants;
    Owned ib = round2(initial_balance);
    Owned ml = round2(max_loss);
    Owned g = round2(goal);
    round2(capi::mul(c.first_stake_chips, base_unit));
    require_supported(table);
    LiveSetting s{native(fn, base_unit), native(fn, ib),        native(fn, g),
                  native(fn, ml),        native(fn, table_max), false};
    s.instant = capi::eq(table, c.instant_roulette);
    return s;
}

Owned live(Borrowed table, Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
           Borrowed table_max)
{
    const char* fn = "live";
    const Constants& c = *g_constants;
    const LiveSetting s = live_setting(fn, table, base_unit, initial_balance, goal, max_loss, table_max);
    const money::Rounder round2 = rounder();
    const LiveOdds o = solved(fn, [&] { return live_odds(s, round2, kLiveBudget, check_signals); });
    Owned labels = capi::new_dict();
    const std::array<Borrowed, kLabels> names = {c.won, c.lost, c.table_limit, c.tied};
    for (std::size_t i = 0; i < kLabels; ++i) {
        capi::require_status(PyDict_SetItem(labels.get(), names[i].get(), capi::floating(o.labels[i]).get()));
    }
    return struct_of(c.live_odds_type,
                     {labels, capi::floating(o.expected_spins), capi::floating(o.expected_balance),
                      Owned::steal(PyLong_FromUnsignedLongLong(o.states)), final_balances(o.ends),
                      stop_reasons(o.ends, {c.goal, c.loss_margin, c.table_maximum})});
}

/// live_states: the count of states that `live` refuses by (an int), or its
/// estimate (a float) for a setting whose moves it cannot count.
Owned live_states_of(Borrowed table, Borrowed base_unit, Borrowed initial_balance, Borrowed goal,
                     Borrowed max_loss, Borrowed table_max)
{
    const char* fn = "live_states";
    const LiveSetting s = live_setting(fn, table, base_unit, initial_balance, goal, max_loss, table_max);
    const money::Rounder round2 = rounder();
    const StateCount n = solved(fn, [&] { return live_states(s, round2, check_signals); });
    return n.counted ? Owned::steal(
                           capi::require(PyLong_FromUnsignedLongLong(static_cast<std::uint64_t>(n.states))))
                     : capi::floating(n.states);
}

/// run: the odds of one offline run.
Owned run(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    return odds_object(offline("run", base_unit, initial_balance, goal, max_loss));
}

/// rules: the rules table, as a new dict.
Owned rules() { return rules_mapping(); }

capi::Callable<run> c_run{{"tessaro_odds.run", kFile, __LINE__},
                          {"base_unit", "initial_balance", "goal", "max_loss"},
                          4,
                          "run(base_unit, initial_balance, goal, max_loss) -> Odds"};
capi::Callable<percentage_of> c_percentage{
    {"tessaro_odds.percentage", kFile, __LINE__},
    {"base_unit", "initial_balance", "goal", "max_loss"},
    4,
    "percentage(base_unit, initial_balance, goal, max_loss) -> float: 100 * run(...).success"};
capi::Callable<optimal_base_unit> c_optimal{
    {"tessaro_odds.optimal_base_unit", kFile, __LINE__},
    {"base_units", "initial_balance", "goal", "max_loss"},
    4,
    "optimal_base_unit(base_units, initial_balance, goal, max_loss) -> (candidate, percentage)"};
capi::Callable<live> c_live{{"tessaro_odds.live", kFile, __LINE__},
                            {"table", "base_unit", "initial_balance", "goal", "max_loss", "table_max"},
                            6,
                            "live(table, base_unit, initial_balance, goal, max_loss, table_max) -> LiveOdds"};
capi::Callable<live_states_of> c_live_states{
    {"tessaro_odds.live_states", kFile, __LINE__},
    {"table", "base_unit", "initial_balance", "goal", "max_loss", "table_max"},
    6,
    "live_states(table, base_unit, initial_balance, goal, max_loss, table_max) -> int | float: the states "
    "of live(...)'s chain, counted (an int) or estimated (a float)"};
capi::Callable<rules> c_rules{
    {"tessaro_odds.rules", kFile, __LINE__},
    {},
    0,
    "rules() -> dict: the wheel, the sections and their payouts, the stakes' chips and "
    "the tables' click points that the modules play by"};

PyMethodDef g_methods[] = {
    capi::method<c_run>(),         capi::method<c_percentage>(), capi::method<c_optimal>(),
    capi::method<c_live>(),        capi::method<c_rules>(),      live_sampled_method(),
    capi::method<c_live_states>(),
};

void make_constants()
{
    g_constants.build();
    c_run.make();
    c_percentage.make();
    c_optimal.make();
    c_live.make();
    c_rules.make();
    c_live_states.make();
}

void body(capi::ModuleShell& s)
{
    g_builtins.round.keep(s.builtin(capi::interned("round")));
    g_builtins.max.keep(s.builtin(capi::interned("max")));
    for (PyMethodDef& def : g_methods) {
        s.bind_callable(&def);
    }
    s.bind(capi::interned("Odds"), g_constants->odds_type);
    s.bind(capi::interned("LiveOdds"), g_constants->live_odds_type);
    s.bind(capi::interned("TooLarge"), g_constants->too_large);
    s.bind(capi::interned("LIVE_BUDGET"), g_constants->live_budget);
    PyObject* sample_type = live_sample_type();
    if (sample_type == nullptr) {
        throw capi::ErrorAlreadySet{};
    }
    s.bind(capi::interned("LiveSample"), Borrowed(sample_type));
}

capi::ModuleShell g_shell("tessaro_odds", kFile, make_constants, body);

}  // namespace

}  // namespace tessaro::odds

PyMODINIT_FUNC PyInit_tessaro_odds(void) { return tessaro::odds::g_shell.init(); }
