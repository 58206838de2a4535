// The offline analysis's constants, made once at load, and the bridges from
// Python money values to native ones.
#include "analysis.hpp"
#include "mersenne.hpp"

#include "../../capi/internals.hpp"
#include "../shell/callables.hpp"

#include <cstdlib>
#include <cstring>

namespace tessaro {

namespace analysis {

namespace {

// Ints up to 2^36 keep every product and sum of a run below 2^53.
constexpr long long kIntLimit = 1LL << 36;

double slow_round(double x, void*)
{
    Owned r = capi::call(builtins().round, capi::floating(x), constants().int2);
    const double v = PyFloat_AsDouble(r.get());
    if (v == -1.0 && PyErr_Occurred()) {
        throw capi::ErrorAlreadySet{};
    }
    return v;
}

std::optional<Num> num_of(Borrowed v) noexcept
{
    PyObject* o = v.get();
    if (PyFloat_CheckExact(o)) {
        return Num::of_float(PyFloat_AS_DOUBLE(o));
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && i >= -kIntLimit && i <= kIntLimit) {
            return Num::of_int(i);
        }
    }
    return std::nullopt;
}

}  // namespace

const Names& names() noexcept { return constants().analysis; }

std::optional<Money> money_of(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    auto b = num_of(base_unit), i = num_of(initial_balance), g = num_of(goal), m = num_of(max_loss);
    if (b && i && g && m) {
        return Money{*b, *i, *g, *m};
    }
    return std::nullopt;
}

Owned object_of(Num v) { return v.is_int ? capi::integer(v.i) : capi::floating(v.d); }

money::Rounder interpreter_rounder() noexcept { return money::Rounder(slow_round, nullptr); }

bool is_own_simulator(Borrowed f) noexcept { return is_own_callable(f, "Tessaro_Simulator"); }

bool stock_round() noexcept { return builtins().stock_round; }

bool silent_lookup(Borrowed name) noexcept
{
    Borrowed globals = shell().globals();
    if (!capi::exact_str_keys(globals)) {
        return false;
    }
    if (PyDict_GetItemWithError(globals.get(), name.get()) != nullptr) {
        return true;  // found among exact str keys: only strings were compared
    }
    return capi::exact_str_keys(shell().builtins_dict());
}

namespace {

/// Whether a sys.monitoring tool holds one of the tool ids 0 to 5.
bool monitoring_tool_registered() noexcept
{
    PyObject* get_tool = names().get_tool.get();
    if (get_tool == nullptr) {
        return false;  // an interpreter without sys.monitoring
    }
    for (long id = 0; id < 6; ++id) {
        PyObject* tool = PyLong_FromLong(id);
        PyObject* name = tool ? PyObject_CallOneArg(get_tool, tool) : nullptr;
        Py_XDECREF(tool);
        if (name == nullptr) {
            PyErr_Clear();
            return true;  // when in doubt, the calls are made
        }
        const bool registered = name != Py_None;
        Py_DECREF(name);
        if (registered) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool unobserved() noexcept { return !capi::internals::profiled_or_traced() && !monitoring_tool_registered(); }

std::array<capi::Constant, 6> make_group_lists()
{
    std::array<capi::Constant, 6> lists;
    for (std::size_t g = 0; g < lists.size(); ++g) {
        Owned list = capi::new_list();
        for (int number : kGroups[g]) {
            capi::append(list, capi::integer(number));
        }
        lists[g] = capi::Constant(std::move(list));
    }
    return lists;
}

Owned monitoring_get_tool()
{
    PyObject* monitoring = PySys_GetObject("monitoring");  // borrowed, or null without an error
    return monitoring ? capi::getattr(Borrowed(monitoring), capi::interned("get_tool")) : Owned{};
}

}  // namespace analysis

/// The instruction set of the draws: the best the processor runs, or the one
/// TESSARO_SIMD names (portable, sse2, avx2, avx512), read once at load; a name that
/// is unknown or that the processor lacks fails the load, so that a run
/// forced to a level is known to use it.
void choose_draw_level()
{
    analysis::read_explain_setting();
    const char* forced = std::getenv("TESSARO_SIMD");
    if (!mt::choose_level(forced)) {
        PyErr_Format(PyExc_ImportError,
                     "TESSARO_SIMD=%s: not a level this processor runs (portable, sse2, avx2, avx512)",
                     forced);
        throw capi::ErrorAlreadySet{};
    }
}

}  // namespace tessaro
