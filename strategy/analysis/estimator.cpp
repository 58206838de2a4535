// Tessaro_Percentage: the share of 1000 runs that reach the goal.
#include "strategy/analysis/analysis.hpp"
#include "strategy/analysis/native.hpp"

namespace tessaro {

namespace analysis {

namespace {

constexpr const char* kFile = "strategy/analysis/estimator.cpp";
constexpr int kRepetition = 1000;

/// result += (run == "yes"), kept in a machine int while the comparisons
/// give plain bools, else with the interpreter's in-place addition.
class Tally {
public:
    void add(bool yes) noexcept { count_ += yes ? 1 : 0; }
    void add_native(long long yes) noexcept { count_ += yes; }
    void add(Owned comparison)
    {
        PyObject* c = comparison.get();
        if (!object_ && (c == Py_True || c == Py_False)) {
            add(c == Py_True);
            return;
        }
        object_ = capi::iadd(value(), comparison);
    }
    Owned value() const { return object_ ? object_ : capi::integer(count_); }
    /// Whether the count is a Python object now (a comparison gave no plain
    /// bool): from then on every pass is added with its in-place addition,
    /// which native passes cannot stand for.
    bool is_object() const noexcept { return static_cast<bool>(object_); }

private:
    long long count_ = 0;
    Owned object_;
};

/// The settings of the estimate played natively, made at its first pass
/// that the gate lets stand for a call of the module's own simulator.
struct NativePasses {
    Permit<Money> money;
    std::shared_ptr<const RunTables> tables;
    std::optional<NativeRunner> runner;

    NativeRunner& get(const std::array<Borrowed, 4>& args)
    {
        if (!runner) {
            tables = cached_tables(*money, interpreter_rounder());
            runner.emplace(*tables, args);
        }
        return *runner;
    }
};

/// The passes of `for i in range(repetition)`: 0..999 counted here, which
/// runs no Python code while `range` is the builtin; a replacement is
/// called and iterated, its iteration perhaps running Python code between
/// passes, and then every pass calls the simulator.
class Passes {
public:
    /// `counted`: the gate lets the passes be counted natively.
    explicit Passes(bool counted)
    {
        if (!counted) {
            iterator_ = capi::iter(capi::call(builtins().range, names().int1000));
        }
    }
    /// Whether pass `i` is due.
    bool due(int i) { return iterator_ ? static_cast<bool>(capi::next(iterator_)) : i < kRepetition; }

private:
    Owned iterator_;
};

/// Up to `want` runs played natively, each standing for a call of the
/// simulator: an error raised in them gets the simulator's traceback entry.
int run_as_simulator(NativeRunner& runner, int want, long long& yes)
{
    try {
        return runner.run_many(want, yes);
    }
    catch (const capi::ErrorAlreadySet&) {
        capi::add_traceback({"Tessaro.Tessaro_Simulator", kFile, __LINE__});
        throw;
    }
}

/// The native block: the passes left, in one native loop (native passes are
/// made only with the builtin range, whose passes run no Python code); how
/// many were played, 0 when the next pass must be literal.
int native_block(NativePasses& native, const std::array<Borrowed, 4>& args, int left, Tally& result)
{
    long long yes = 0;
    const int played = run_as_simulator(native.get(args), left, yes);
    result.add_native(yes);
    return played;
}

/// The literal pass: result += simulator(*args) == "yes"
void literal_pass(Borrowed simulator, const std::array<Borrowed, 4>& args, Tally& result)
{
    Owned run = capi::call(simulator, args[0], args[1], args[2], args[3]);
    result.add(Owned::steal(PyObject_RichCompare(run.get(), names().yes.get(), Py_EQ)));
    capi::check_signals();
}

/// round(share, 2): natively where the gate lets it.
Owned round2_share(Owned share)
{
    if (native_round(share)) {
        return capi::floating(interpreter_rounder()(PyFloat_AS_DOUBLE(share.get())));
    }
    return round2(share);
}

}  // namespace

}  // namespace analysis

/// if not quiet: print("Please wait while calculating the probability ...")
/// result = 0; repetition = 1000
/// for i in range(repetition):
///     result += Tessaro_Simulator(base_unit, initial_balance, goal, max_loss) == "yes"
/// return round(result * 100 / repetition, 2)
Owned percentage(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss,
                 Borrowed /*username*/, Borrowed quiet)
{
    using namespace analysis;
    const std::array<Borrowed, 4> args{base_unit, initial_balance, goal, max_loss};
    if (!capi::truth(quiet)) {
        capi::call(shell().print(), names().probability_text);
    }
    Tally result;
    Passes passes(stock_range());
    NativePasses native{estimate_call(args), {}, {}};
    // Why the passes were not all played natively: the last refusal met.
    Gate why = native.money.why();
    Owned simulator;
    // While runs are played natively no Python code runs, so the name keeps
    // the value it was looked up with; it is looked up again after anything
    // that may run Python code.
    bool native_pass = false;
    for (int i = 0; passes.due(i); ++i) {
        if (!native_pass) {
            simulator = lookup(constants().Tessaro_Simulator);
            if (native.money) {
                const Gate pass = estimate_pass(simulator, result.is_object());
                native_pass = pass == Gate::Native;
                why = native_pass ? why : pass;
            }
        }
        if (native_pass) {
            const int played = native_block(native, args, kRepetition - i, result);
            // After Python code ran (a checkpoint), the next pass looks the
            // simulator up again with the generator's state handed back.
            native_pass = !native.runner->python_ran();
            if (played > 0) {
                i += played - 1;
                continue;
            }
            why = native.runner->refusal();
        }
        native_pass = false;
        literal_pass(simulator, args, result);
    }
    explain("Tessaro_Percentage", why);
    return round2_share(capi::truediv(capi::mul(result.value(), constants().int100), names().int1000));
}

}  // namespace tessaro
