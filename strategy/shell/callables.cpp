// The exported callables: one signature each, a noexcept entry point that
// binds the arguments and hands them to the body, and their registration.
#include "callables.hpp"

#include "tessaro.hpp"

#include <array>
#include <cstring>

namespace tessaro {

namespace {

constexpr const char* kFile = "strategy/shell/callables.cpp";

/// One callable's parameter names and defaults, filled at load.
template <std::size_t N, std::size_t Required = N>
struct Params {
    std::array<Resident, N> names;
    std::array<Resident, (N > Required ? N - Required : 1)> defaults;

    void make(const std::array<const char*, N>& texts)
    {
        for (std::size_t i = 0; i < N; ++i) {
            capi::keep_interned(names[i], texts[i]);
        }
    }
    capi::Signature signature(const char* name) const
    {
        return {name, names.data(), static_cast<Py_ssize_t>(N), static_cast<Py_ssize_t>(Required),
                defaults.data()};
    }
};

Params<3, 2> p_sections;
Params<3> p_click;
Params<11> p_strategy;
Params<4> p_simulator;
Params<6> p_percentage;
Params<7> p_optimal;

PyObject* fibo_entry(PyObject*, PyObject* n) noexcept
{
    return capi::guarded({"Tessaro.fibo", kFile, __LINE__}, [&] { return fibo(Borrowed(n)); });
}

PyObject* sections_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.get_section_and_bet_amount", kFile, __LINE__}, [&] {
        auto a = capi::bind<3>(p_sections.signature("get_section_and_bet_amount"), args, nargs, kwnames);
        return get_section_and_bet_amount(a[0], a[1], a[2]);
    });
}

PyObject* click_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.click_on_section", kFile, __LINE__}, [&] {
        auto a = capi::bind<3>(p_click.signature("click_on_section"), args, nargs, kwnames);
        return click_on_section(a[0], a[1], a[2]);
    });
}

PyObject* strategy_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.Tessaro_Strategy", kFile, __LINE__}, [&] {
        return strategy(capi::bind<11>(p_strategy.signature("Tessaro_Strategy"), args, nargs, kwnames));
    });
}

PyObject* simulator_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.Tessaro_Simulator", kFile, __LINE__}, [&] {
        auto a = capi::bind<4>(p_simulator.signature("Tessaro_Simulator"), args, nargs, kwnames);
        return simulator(a[0], a[1], a[2], a[3]);
    });
}

PyObject* percentage_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.Tessaro_Percentage", kFile, __LINE__}, [&] {
        return percentage(capi::bind<6>(p_percentage.signature("Tessaro_Percentage"), args, nargs, kwnames));
    });
}

PyObject* optimal_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return capi::guarded({"Tessaro.Tessaro_Optimal_Base_Unit", kFile, __LINE__}, [&] {
        return optimal_base_unit(
            capi::bind<7>(p_optimal.signature("Tessaro_Optimal_Base_Unit"), args, nargs, kwnames));
    });
}

template <class F>
PyCFunction fastcall(F* f) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int kKeywords = METH_FASTCALL | METH_KEYWORDS;

// The callables in their binding order; no docstrings.
PyMethodDef g_methods[] = {
    {"fibo", fibo_entry, METH_O, nullptr},
    {"get_section_and_bet_amount", fastcall(sections_entry), kKeywords, nullptr},
    {"click_on_section", fastcall(click_entry), kKeywords, nullptr},
    {"Tessaro_Strategy", fastcall(strategy_entry), kKeywords, nullptr},
    {"Tessaro_Simulator", fastcall(simulator_entry), kKeywords, nullptr},
    {"Tessaro_Percentage", fastcall(percentage_entry), kKeywords, nullptr},
    {"Tessaro_Optimal_Base_Unit", fastcall(optimal_entry), kKeywords, nullptr},
};

}  // namespace

void make_parameter_names()
{
    p_sections.make({"result", "base_unit", "counter"});
    capi::keep_once(p_sections.defaults[0], [] { return capi::integer(1); });
    p_click.make({"casino", "table", "section"});
    p_strategy.make({"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
                     "number", "to_addr", "version", "liveStats"});
    p_simulator.make({"base_unit", "initial_balance", "goal", "max_loss"});
    p_percentage.make({"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"});
    p_optimal.make({"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"});
}

void bind_callables(capi::ModuleShell& s)
{
    for (PyMethodDef& def : g_methods) {
        s.bind_callable(&def);
    }
}

bool is_own_callable(Borrowed f, const char* name) noexcept
{
    if (!PyCFunction_CheckExact(f.get())) {
        return false;
    }
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f.get())->m_ml;
    for (const PyMethodDef& own : g_methods) {
        if (std::strcmp(own.ml_name, name) == 0) {
            return def == &own;
        }
    }
    return false;
}

}  // namespace tessaro
