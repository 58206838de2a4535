// The exported callables, each declared once: its name, its parameters and
// its body. The shared layer makes the entry point and binds the arguments.
#include "strategy/shell/callables.hpp"

#include "capi/callable.hpp"
#include "strategy/shell/tessaro.hpp"

#include <cstring>

namespace tessaro {

namespace {

constexpr const char* kFile = "strategy/shell/callables.cpp";

// The one callable that names its calling convention, as it takes a single argument.
capi::Callable<fibo, capi::Convention::single> c_fibo{{"Tessaro.fibo", kFile, __LINE__}, {"n"}};
// The 2 counts the parameters without a default, result and base_unit; the default of counter is
// supplied in make_parameter_names.
capi::Callable<get_section_and_bet_amount> c_sections{
    {"Tessaro.get_section_and_bet_amount", kFile, __LINE__}, {"result", "base_unit", "counter"}, 2};
capi::Callable<click_on_section> c_click{{"Tessaro.click_on_section", kFile, __LINE__},
                                         {"casino", "table", "section"}};
// The names stand in the order of the body's parameters. Those are all Borrowed, so the compiler
// would not notice two swapped names.
capi::Callable<strategy> c_strategy{{"Tessaro.Tessaro_Strategy", kFile, __LINE__},
                                    {"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                                     "max_loss", "number", "to_addr", "version", "liveStats"}};
capi::Callable<simulator> c_simulator{{"Tessaro.Tessaro_Simulator", kFile, __LINE__},
                                      {"base_unit", "initial_balance", "goal", "max_loss"}};
capi::Callable<percentage> c_percentage{
    {"Tessaro.Tessaro_Percentage", kFile, __LINE__},
    {"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"}};
capi::Callable<optimal_base_unit> c_optimal{
    {"Tessaro.Tessaro_Optimal_Base_Unit", kFile, __LINE__},
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}};

// The callables in their binding order; no docstrings.
PyMethodDef g_methods[] = {
    capi::method<c_fibo>(),     capi::method<c_sections>(),  capi::method<c_click>(),
    capi::method<c_strategy>(), capi::method<c_simulator>(), capi::method<c_percentage>(),
    capi::method<c_optimal>(),
};

}  // namespace

// Must run after the constants table is built, because the default of counter is taken from it.
void make_parameter_names()
{
    c_fibo.make();
    c_sections.make({constants().int1});  // counter=1
    c_click.make();
    c_strategy.make();
    c_simulator.make();
    c_percentage.make();
    c_optimal.make();
}

void bind_callables(capi::ModuleShell& s)
{
    // Iterates by reference so that the shell gets the address of the static entry itself. That
    // entry outlives the function objects, and is_own_callable recognises them by this address.
    for (PyMethodDef& def : g_methods) {
        s.bind_callable(&def);
    }
}

bool is_own_callable(Borrowed f, const char* name) noexcept
{
    // Checked before the definition is read, since only a built-in function object carries one.
    if (!PyCFunction_CheckExact(f.get())) {
        return false;
    }
    const PyMethodDef* def = capi::method_def_of(f);
    for (const PyMethodDef& own : g_methods) {
        // The name only selects the entry; the pointer decides. Another function with the same
        // name gives false, as does a name not in the table.
        if (std::strcmp(own.ml_name, name) == 0) {
            return def == &own;
        }
    }
    return false;
}

}  // namespace tessaro
