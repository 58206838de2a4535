// The module shell shared by both extension modules.
#include "shell.hpp"

#include "constants.hpp"

#include <cstdio>
#include <cstring>

namespace capi {

namespace {

// Takes an extension module through the interpreter's two-step import and supplies the import,
// binding and lookup statements its body runs on. The create step hands out a new module object,
// or the one already loaded; the exec step records that object, its dict and the builtins module
// in the shell, then runs the constants and the body. Lookups and bindings read that recorded
// state, so they need an exec under way or completed. Helpers report a Python error by throwing
// ErrorAlreadySet, which create and exec turn into null or -1 for the interpreter.
[[noreturn, gnu::cold, gnu::noinline]] void raise_name_error(Borrowed name)
{
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
    throw ErrorAlreadySet{};
}

/// d[key] as a new reference, or empty when the key is absent.
Owned dict_get(PyObject* d, Borrowed key)
{
    // Null here means either an absent key or a failed lookup, and only the error indicator tells
    // them apart. The value is borrowed from the dict, so the return below takes a reference of
    // its own.
    PyObject* value = PyDict_GetItemWithError(d, key.get());
    if (value == nullptr && PyErr_Occurred()) {
        throw ErrorAlreadySet{};
    }
    return Owned::ref(Borrowed(value));
}

/// The shell of the module this binary defines. Each extension module links
/// its own copy of this file (symbols are hidden), so each has one shell.
/// The exec slot is found through it rather than through the module's
/// definition: the interpreter also runs the slot on module objects that
/// the create step did not make (PyModule_ExecDef on PyModule_New("..."),
/// which have no definition, or another module's).
ModuleShell* g_shell_of_this_binary = nullptr;

}  // namespace

// --- definition ------------------------------------------------------------

ModuleShell::ModuleShell(const char* name, const char* file, void (*make_constants)(),
                         void (*body)(ModuleShell&)) noexcept
    : name_(name), file_(file), make_constants_(make_constants),
      body_(body), definition_{
                       {PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
                       {{Py_mod_create, reinterpret_cast<void*>(create_slot)},
                        {Py_mod_exec, reinterpret_cast<void*>(exec_slot)},
                        {0, nullptr}},
                       this}
{
    // The slots array lives inside this same object, so the definition points into the shell
    // itself. The shell must therefore stay at one address for as long as the interpreter may use
    // the definition.
    definition_.def.m_slots = definition_.slots;
    g_shell_of_this_binary = this;
}

PyObject* ModuleShell::create_slot(PyObject* spec, PyModuleDef* def) noexcept
{
    return reinterpret_cast<Definition*>(def)->shell->create(spec);
}

int ModuleShell::exec_slot(PyObject* module) noexcept { return g_shell_of_this_binary->exec(module); }

// --- create --------------------------------------------------------------

bool ModuleShell::same_interpreter()
{
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    // -1 stands both for "none recorded yet" and for a failed ID call. A failure thus leaves the
    // field at -1, and the next create tries again. Once 0 is recorded, for example, a caller from
    // interpreter 1 gets false.
    if (first_interpreter_ == -1) {
        first_interpreter_ = current;
        if (current == -1) {
            throw ErrorAlreadySet{};
        }
        return true;
    }
    return current == first_interpreter_;
}

Owned ModuleShell::new_module(Borrowed spec) const
{
    // The spec must have a name: a missing one raises here, while the attributes copied below are
    // optional.
    Owned module = Owned::steal(PyModule_NewObject(getattr(spec, interned("name")).get()));
    PyObject* dict = PyModule_GetDict(module.get());
    struct Copy {
        const char* from;
        const char* to;
    };
    for (Copy c : {Copy{"loader", "__loader__"}, Copy{"origin", "__file__"}, Copy{"parent", "__package__"},
                   Copy{"submodule_search_locations", "__path__"}}) {
        Owned value = getattr_or(spec, interned(c.from), Borrowed());
        // A `__path__` marks a module as a package, so a None search location is left out. None is
        // stored as it stands for the other three, such as a None origin in `__file__`.
        if (!value || (std::strcmp(c.to, "__path__") == 0 && value.get() == Py_None)) {
            continue;
        }
        require_status(PyDict_SetItemString(dict, c.to, value.get()));
    }
    return module;
}

PyObject* ModuleShell::create(PyObject* spec) noexcept
{
    try {
        // Tested before the loaded module is considered, so that a second interpreter is never
        // handed an object belonging to the first.
        if (!same_interpreter()) {
            PyErr_SetString(PyExc_ImportError,
                            "Interpreter change detected - this module can only be loaded into one "
                            "interpreter per process.");
            return nullptr;
        }
        // Another import after a successful load gets the same object back; exec then recognises
        // it and returns 0 without running the body twice.
        if (module_) {
            return Py_NewRef(module_.get());
        }
        return new_module(Borrowed(spec)).release();
    }
    catch (const ErrorAlreadySet&) {
    }
    catch (...) {
        set_error_from_cxx();
    }
    return nullptr;
}

// --- exec ----------------------------------------------------------------

void ModuleShell::warn_on_version_mismatch() const
{
#if defined(Py_LIMITED_API)
    // Built for the stable ABI: every interpreter from the limited API's
    // version on runs the module as it is.
    if (Py_Version >= static_cast<unsigned long>(Py_LIMITED_API)) {
        return;
    }
#endif
    char compiled[8];
    std::snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    const char* running = Py_GetVersion();
    if (std::strncmp(running, compiled, 4) == 0) {
        return;
    }
    // The running version's text: its leading digits and first '.', four at most.
    char shown[5] = {};
    bool seen_dot = false;
    for (int i = 0; i < 4; ++i) {
        char c = running[i];
        // Only the first dot is accepted; a second one fails the digit test and ends the copy.
        // "3.12.4" gives "3.12" by the limit of four, and "3.9.1" gives "3.9" by the second dot.
        if (c == '.' && !seen_dot) {
            seen_dot = true;
        }
        else if (c < '0' || c > '9') {
            break;
        }
        shown[i] = c;
    }
    // The status is negative when the warning filters turn this warning into an exception, which
    // then fails the import.
    require_status(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                    "compiletime version %s of module '%.100s' does not match runtime "
                                    "version %s",
                                    compiled, name_, shown));
}

void ModuleShell::enter_in_sys_modules(Borrowed module) const
{
    PyObject* modules = PyImport_GetModuleDict();
    // An entry already present under this name is kept, whichever object it holds.
    if (!dict_get(modules, module_name_)) {
        require_status(PyDict_SetItem(modules, module_name_.get(), module.get()));
    }
}

int ModuleShell::exec(PyObject* module) noexcept
{
    if (module_) {
        if (module_.get() == module) {
            return 0;
        }
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", name_);
        return -1;
    }
    // This runs before any state is recorded, so a failure has nothing to undo and returns without
    // a traceback entry.
    try {
        warn_on_version_mismatch();
    }
    catch (const ErrorAlreadySet&) {
        return -1;
    }
    try {
        // The strong reference comes first because globals_ is only borrowed from the module and
        // lives no longer than it.
        module_.keep(Owned::ref(Borrowed(module)));
        globals_ = PyModule_GetDict(module);
        if (!module_name_) {
            module_name_.keep(interned(name_));
        }
        builtins_.keep(Owned::steal(PyImport_ImportModule("builtins")));
        setattr(Borrowed(module), interned("__builtins__"), builtins_);
        make_layer_names();
        make_constants_();
        // The module is entered before its body runs, so an import of the same name made from the
        // body finds this object.
        enter_in_sys_modules(Borrowed(module));
        body_(*this);
        return 0;
    }
    catch (const ErrorAlreadySet&) {
    }
    catch (...) {
        set_error_from_cxx();
    }
    char init_name[64];
    std::snprintf(init_name, sizeof init_name, "init %s", name_);
    add_traceback(init_name, file_, 1);
    // Dropping the module lets the next import create and execute a fresh one instead of being
    // refused as a re-initialisation. globals_ goes with it, since its dict may no longer exist.
    // The name and builtins references stay for the next attempt.
    module_.clear();
    globals_ = nullptr;
    return -1;
}

// --- names at call time ----------------------------------------------------

Owned ModuleShell::lookup(Borrowed name) const
{
    // A module-level binding hides a builtin of the same name. A lookup that fails with an error
    // throws from dict_get and does not fall through to builtins.
    if (Owned value = dict_get(globals_, name)) {
        return value;
    }
    if (Owned value = dict_get(PyModule_GetDict(builtins_.get()), name)) {
        return value;
    }
    raise_name_error(name);
}

Owned ModuleShell::builtin(Borrowed name) const
{
    // Only an AttributeError becomes the NameError; other errors propagate unchanged.
    Owned value = getattr_if(builtins_, name);
    if (!value) {
        raise_name_error(name);
    }
    return value;
}

#if !defined(Py_LIMITED_API)
bool ModuleShell::is_stock_builtin(Borrowed f, const char* name) const noexcept
{
    if (!PyCFunction_Check(f.get())) {
        return false;
    }
    PyModuleDef* def = PyModule_GetDef(builtins_.get());
    if (def == nullptr) {
        PyErr_Clear();
        return false;
    }
    for (PyMethodDef* m = def->m_methods; m != nullptr && m->ml_name != nullptr; ++m) {
        if (std::strcmp(m->ml_name, name) == 0) {
            // The comparison is by address in the table, so a C function from elsewhere with the
            // same name does not match. Builtins that are classes, such as `range`, were already
            // turned away by the type check.
            return method_def_of(f) == m;
        }
    }
    return false;
}
#endif

Borrowed ModuleShell::print()
{
    // The first value fetched is kept, so a later replacement of `builtins.print` is not seen
    // here. Callers receive a reference borrowed from print_.
    if (!print_) {
        print_.keep(builtin(interned("print")));
    }
    return print_.borrow();
}

// --- the module body's statements ------------------------------------------

void ModuleShell::bind(Borrowed name, Borrowed value) const
{
    require_status(PyDict_SetItem(globals_, name.get(), value.get()));
}

Owned ModuleShell::import_level0(Borrowed name, Borrowed fromlist) const
{
    Owned locals = new_dict();
    return Owned::steal(
        PyImport_ImportModuleLevelObject(name.get(), globals_, locals.get(), fromlist.get(), 0));
}

void ModuleShell::import(const char* module, const char* alias) const
{
    // With no from-list the import returns the top-level package: for "a.b" that is `a`, not `b`.
    // Binding a submodule to an alias therefore goes through import_submodule.
    Owned top = import_level0(interned(module), Borrowed());
    bind(interned(alias ? alias : module), top);
}

void ModuleShell::import_submodule(const char* dotted, const char* alias) const
{
    Owned fromlist = list(interned("*"));
    bind(interned(alias), import_level0(interned(dotted), fromlist));
}

void ModuleShell::import_from(const char* module, std::initializer_list<const char*> names) const
{
    // The names are passed along with the import so that those which are submodules of a package
    // can be loaded before the attributes are read.
    Owned fromlist = Owned::steal(PyList_New(0));
    for (const char* n : names) {
        append(fromlist, interned(n));
    }
    Owned imported = import_level0(interned(module), fromlist);
    for (const char* n : names) {
        Owned name = interned(n);
        // Names are bound one at a time: if the second of two is missing, the first is already in
        // the namespace when ImportError is thrown.
        Owned value = getattr_if(imported, name);
        if (!value) {
            PyErr_Format(PyExc_ImportError, "cannot import name %S", name.get());
            throw ErrorAlreadySet{};
        }
        bind(name, value);
    }
}

void ModuleShell::bind_callable(PyMethodDef* def) const
{
    // The function object keeps the pointer to `def` rather than a copy, so the definition must
    // outlive it. The last argument becomes the function's `__module__`.
    Owned function = Owned::steal(PyCFunction_NewEx(def, nullptr, module_name_.get()));
    bind(interned(def->ml_name), function);
}

}  // namespace capi
