// The strategy module `Tessaro`: its definition, its load steps, and the
// constants every part shares.
#include "strategy/shell/tessaro.hpp"

#include "strategy/analysis/gate.hpp"
#include "strategy/shell/callables.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// --- notes on a failed load ----------------------------------------------
//
// A failed import stays the exception it is (hosts match on its type and
// message); the load only adds a note that says what is missing and what
// provides it. The same sentence for the host's modules is what the
// PyInstaller hook (_tessaro_pyinstaller/hook-Tessaro.py) stops a freeze with.

constexpr const char* host_modules[] = {"Borvane", "Quorlin", "Vostrel"};

/// Whether `name` (a str or NULL) is one of the host application's modules.
bool is_host_module(PyObject* name)
{
    if (name == nullptr || !PyUnicode_Check(name)) {
        return false;
    }
    for (const char* m : host_modules) {
        if (PyUnicode_CompareWithASCIIString(name, m) == 0) {
            return true;
        }
    }
    return false;
}

/// The host's modules that the import system cannot find now.
std::vector<std::string> missing_host_modules()
{
    Owned util = Owned::steal(PyImport_ImportModule("importlib.util"));
    Owned find_spec = capi::getattr(util, capi::interned("find_spec"));
    std::vector<std::string> missing;
    for (const char* m : host_modules) {
        if (capi::call(find_spec, capi::interned(m)).get() == Py_None) {
            missing.emplace_back(m);
        }
    }
    return missing;
}

/// The note for the host module `failed` that the import did not find.
std::string host_module_note(const char* failed)
{
    std::vector<std::string> missing = missing_host_modules();
    std::string note = "The host application provides Borvane, Quorlin and Vostrel, and ";
    switch (missing.size()) {
    case 3:
        return note + "none is on sys.path";
    case 2:
        return note + missing[0] + " and " + missing[1] + " are not on sys.path";
    case 1:
        return note + missing[0] + " is not on sys.path";
    default:
        return note + failed + " is not on sys.path";
    }
}

/// Whether `exc` (or an exception it was raised from or during) is a
/// dependency's complaint about the X display: the KeyError of a
/// DISPLAY lookup, or python-xlib's errors.
bool is_display_error(PyObject* exc, int depth = 0)
{
    if (exc == nullptr || exc == Py_None || depth > 8) {
        return false;
    }
    if (PyErr_GivenExceptionMatches(exc, PyExc_KeyError)) {
        Owned args = Owned::adopt(PyObject_GetAttrString(exc, "args"));
        if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 1) {
            PyObject* key = PyTuple_GET_ITEM(args.get(), 0);
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "DISPLAY") == 0) {
                return true;
            }
        }
        PyErr_Clear();
    }
    Owned module =
        Owned::adopt(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exc)), "__module__"));
    PyErr_Clear();
    if (module && PyUnicode_Check(module.get())) {
        const char* m = PyUnicode_AsUTF8(module.get());
        if (m != nullptr && std::strncmp(m, "Xlib.", 5) == 0) {
            return true;
        }
        PyErr_Clear();
    }
    Owned cause = Owned::adopt(PyException_GetCause(exc));
    Owned context = Owned::adopt(PyException_GetContext(exc));
    return is_display_error(cause.get(), depth + 1) || is_display_error(context.get(), depth + 1);
}

/// Whether the environment names no X display (DISPLAY unset or empty).
bool no_display_named()
{
    const char* display = std::getenv("DISPLAY");
    return display == nullptr || *display == '\0';
}

/// Adds the note that fits the error being raised, if one does; the error
/// itself is left as it is.
void note_load_error() noexcept
{
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) {
        return;
    }
    try {
        std::string note;
        if (PyErr_GivenExceptionMatches(exc, PyExc_ModuleNotFoundError)) {
            Owned name = Owned::adopt(PyObject_GetAttrString(exc, "name"));
            PyErr_Clear();
            if (is_host_module(name.get())) {
                note = host_module_note(PyUnicode_AsUTF8(name.get()));
            }
        }
        if (note.empty() && no_display_named() && is_display_error(exc)) {
            note = "An X display is needed, and DISPLAY names none";
        }
        if (!note.empty()) {
            Owned added = Owned::adopt(PyObject_CallMethod(exc, "add_note", "s", note.c_str()));
            if (!added) {
                PyErr_Clear();
            }
        }
    }
    catch (...) {
        // a note that cannot be made leaves the error as it is
    }
    PyErr_Clear();
    PyErr_SetRaisedException(exc);
}

/// The module's import statements, in their order.
void import_statements(capi::ModuleShell& s)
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

void run_imports(capi::ModuleShell& s)
{
    try {
        import_statements(s);
    }
    catch (const capi::ErrorAlreadySet&) {
        note_load_error();
        throw;
    }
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
