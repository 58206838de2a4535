// When a native road of the module may stand in for the rules, decided in
// this one place: the offline analysis's runs and estimates, fibo's count in
// machine words and the shell's round of an int. A native road skips Python
// calls that the rules make (randint and what it calls, round, range, the
// simulator's own call), so it may be taken only where no Python code those
// calls could run would tell the difference.
//
// The load checks the `random` module it imported, once, and keeps the
// checked description of its stock generator or the reason it kept none.
// Each call then asks here and gets a permission, with what it may use, or
// the one named reason that refused it; the callers only act on the answer.
// Nothing is permitted that no check passed: a permission is made only by a
// check, a refusal always names its reason, and the state kept at load
// starts out as "no stock generator".
//
// The answer of the last call can be written out for the tests
// (TESSARO_EXPLAIN, read once at load), which then see why a call went the
// way it did instead of counting the calls it made.
#pragma once

#include "engine/tables.hpp"
#include "strategy/analysis/generator.hpp"

#include "capi/refs.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>

namespace tessaro::analysis {

enum class Gate : std::uint8_t {
    Native,             // permitted: the runs were played natively
    RoundReplaced,      // the `round` fetched at load is not the interpreter's own
    MoneyNotNative,     // an amount is no exact float nor an exact int of a safe size
    RangeReplaced,      // the builtin `range` is not the interpreter's own
    SimulatorReplaced,  // Tessaro_Simulator is not this module's own, or looking it up may run Python code
    CountIsObject,      // a run's comparison gave no plain bool: the count is a Python object
    Observed,           // a profile or trace function or a monitoring tool would see the skipped calls
    NoStockGenerator,   // the load found no stock generator to mirror
    RandomChanged,      // `random`, or what a draw goes through, is not what the load found
    NotAMachineInt,     // fibo's n is no exact int that fits a machine word
};

/// The reason's name, as the hook writes it.
const char* gate_name(Gate g) noexcept;

/// Permission to take a native road, with what the check found there, or
/// the reason it was refused. Only the two makers make one: there is no
/// default answer, and a refusal cannot say "native".
template <class T>
class Permit {
public:
    static Permit granted(T what) noexcept { return Permit(std::move(what)); }
    static Permit refused(Gate why) noexcept { return Permit(why); }

    explicit operator bool() const noexcept { return what_.has_value(); }
    const T& operator*() const noexcept
    {
        assert(what_ && "a refused permit holds nothing");
        return *what_;
    }
    const T* operator->() const noexcept { return &**this; }
    /// Native when permitted, else the reason.
    Gate why() const noexcept { return why_; }

private:
    explicit Permit(T what) noexcept : what_(std::move(what)), why_(Gate::Native) {}
    explicit Permit(Gate why) noexcept : why_(why)
    {
        assert(why != Gate::Native && "a refusal names its reason");
    }

    std::optional<T> what_;
    Gate why_;
};

// --- at load ---------------------------------------------------------------------

/// What the load found of the `random` module it imported: the stock
/// generator, checked to be mirrored exactly, or the first check it failed.
enum class GeneratorCheck : std::uint8_t {
    Stock,               // mirrored: every draw of randint(0, 36) may be made natively
    NotAModule,          // `random` is no plain module
    NamespaceKeys,       // its namespace has a key that is not an exact str
    NotTheStockRandint,  // randint is not the bound method of the module's own generator
    MethodsReplaced,     // a method a draw goes through is not the module's own, or the instance hides one
    LayoutUnknown,       // the C generator's state is not laid out as the mirror reads it
};
const char* generator_check_name(GeneratorCheck c) noexcept;

/// Checks the `random` module that the load has just imported: that
/// randint(0, 36) on it runs the module's own code down to the C
/// getrandbits, and that the generator's state can be read in place. Keeps
/// the description of what a draw goes through when every check passes
/// (else nothing, and no run is ever played natively) and returns the
/// answer, which the hook writes as "Tessaro: load: <answer>".
GeneratorCheck check_random_at_load(capi::Borrowed module);

// --- at each call ------------------------------------------------------------------

/// Tessaro_Simulator(base_unit, initial_balance, goal, max_loss): its run may
/// be played natively, with these native values of the four amounts, when
/// `round` is the stock one that the native roundings stand for (else
/// RoundReplaced) and each amount is an exact float or an exact int of a
/// safe size (else MoneyNotNative).
Permit<Money> simulator_call(const std::array<capi::Borrowed, 4>& args) noexcept;

/// A live run's setting (base_unit and the rounded initial_balance, goal,
/// max_loss): its decisions may be made again on native money by the live
/// shadow on a simulator call's terms, the stock `round` and native amounts.
Permit<Money> live_setting(const std::array<capi::Borrowed, 4>& args) noexcept;

/// Tessaro_Percentage: its passes may be counted natively and its runs
/// played natively, with these native amounts, when `range` is the stock one
/// (else RangeReplaced) and then as for a simulator call.
Permit<Money> estimate_call(const std::array<capi::Borrowed, 4>& args) noexcept;

/// Whether `for i in range(repetition)` may be counted natively: the builtin
/// `range` fetched at load is the interpreter's own, whose passes run no
/// Python code.
bool stock_range() noexcept;

/// A pass of a permitted estimate, with `simulator` the value that
/// Tessaro_Simulator has now: it may be a native run, standing for a call of
/// the simulator, when the count is still a machine int (else CountIsObject)
/// and `simulator` is this module's own and looking its name up again runs no
/// Python code (else SimulatorReplaced).
Gate estimate_pass(capi::Borrowed simulator, bool count_is_object) noexcept;

/// A native run about to draw: the stock generator, to draw from in place,
/// when nothing watches the Python calls that the draws skip (else Observed),
/// the load kept a stock generator (else NoStockGenerator), and `random` and
/// everything randint(0, 36) goes through are still what the load kept,
/// looked up with no Python code run (else RandomChanged).
Permit<StockGenerator> mirror_draws();

/// Whether round(x, 2) may be computed natively: `round` is the stock one
/// and x an exact float, for which the native rounding gives its result.
bool native_round(capi::Borrowed x) noexcept;

/// Whether round(x, 2) may be skipped: `round` is the stock one and x an
/// exact int, which the stock round(int, 2) gives back as it is.
bool skip_round(capi::Borrowed x) noexcept;

/// fibo(n): its steps may be counted in machine words, from this value of n,
/// when the builtin `range` fetched at load is the interpreter's own (the
/// int road makes no range; else RangeReplaced) and n is an exact int that
/// fits a machine word (else NotAMachineInt).
Permit<long long> fibo_call(capi::Borrowed n) noexcept;

// --- the test hook -------------------------------------------------------------------

/// Reads TESSARO_EXPLAIN once, at load: set and not empty, every call of the
/// simulator and the estimator writes "Tessaro: <callable>: <reason>" to the
/// process's standard error.
void read_explain_setting() noexcept;
/// The answer of one call of `callable`.
void explain(const char* callable, Gate g) noexcept;

}  // namespace tessaro::analysis
