// The strategy module `Tessaro`: its definition, its load steps, and the
// constants every part shares.
#include "strategy/shell/tessaro.hpp"

#include "strategy/analysis/gate.hpp"
#include "strategy/shell/callables.hpp"

namespace tessaro {

namespace {

Builtins g_builtins;
capi::ConstantTable<Constants> g_constants;

void make_constants()
{
    g_constants.build();
    make_analysis_constants();
    choose_draw_level();
    make_parameter_names();
}

void fetch_builtins(capi::ModuleShell& s)
{
    g_builtins.range.keep(s.builtin(capi::interned("range")));
    g_builtins.round.keep(s.builtin(capi::interned("round")));
    g_builtins.max.keep(s.builtin(capi::interned("max")));
    g_builtins.stock_round = s.is_stock_builtin(g_builtins.round, "round");
}

/// The module's import statements, in their order.
void run_imports(capi::ModuleShell& s)
{
    s.import("Borvane");
    s.import("time");
    s.import_from("datetime", {"datetime"});
    s.import("os");
    s.import("Vostrel");
    s.import("tkinter", "tk");
    s.import_from("tkinter", {"messagebox"});
    s.import_submodule("imageio.v3", "iio");
    s.import("pyautogui");
    s.import("json");
    s.import_from("pynput.mouse", {"Button", "Controller", "Listener"});
    s.import_from("PIL", {"Image", "ImageTk"});
    s.import("numpy", "np");
    s.import("Quorlin");
    s.import("re");
    s.import("math");
    s.import("random");
    s.import_from("decimal", {"Decimal"});
    s.import_from("collections", {"Counter"});
    s.import("threading");
    s.import_from("tkinter", {"simpledialog"});
}

void body(capi::ModuleShell& s)
{
    fetch_builtins(s);
    run_imports(s);
    remember_analysis_imports();
    bind_callables(s);
    s.bind(capi::interned("__test__"), capi::new_dict());
}

capi::ModuleShell g_shell("Tessaro", "strategy/shell/module.cpp", make_constants, body);

}  // namespace

capi::ModuleShell& shell() noexcept { return g_shell; }
const Builtins& builtins() noexcept { return g_builtins; }
const Constants& constants() noexcept { return *g_constants; }

Owned round2(Borrowed x)
{
    if (analysis::skip_round(x)) {
        return Owned::ref(x);
    }
    return capi::call(g_builtins.round, x, g_constants->int2);
}

}  // namespace tessaro

PyMODINIT_FUNC PyInit_Tessaro(void) { return tessaro::g_shell.init(); }
