// The reusable module shell: multi-phase create and exec steps with a
// process-wide load state, the import statements of a module body, name
// lookup at call time (namespace, then builtins) and callable registration.
#pragma once

#include "entry.hpp"
#include "ops.hpp"

#include <cstdint>
#include <initializer_list>

namespace capi {

class ModuleShell {
public:
    /// `body` runs the module-specific exec steps after the shared ones;
    /// `make_constants` creates the constant table (it must be idempotent,
    /// since a failed load runs it again on the next import).
    ModuleShell(const char* name, const char* file, void (*make_constants)(),
                void (*body)(ModuleShell&)) noexcept;
    ModuleShell(const ModuleShell&) = delete;
    ModuleShell& operator=(const ModuleShell&) = delete;

    /// What the module's PyInit function returns: its definition, with only
    /// the create and exec slots, no docstring, no methods and no state.
    PyObject* init() noexcept { return PyModuleDef_Init(&definition_.def); }

    /// The create step.
    PyObject* create(PyObject* spec) noexcept;
    /// The exec step.
    int exec(PyObject* module) noexcept;

    const char* name() const noexcept { return name_; }
    const char* file() const noexcept { return file_; }
    Borrowed module() const noexcept { return module_.borrow(); }
    Borrowed module_name() const noexcept { return module_name_.borrow(); }
    Borrowed globals() const noexcept { return Borrowed(globals_); }
    /// The dict of the builtins module, where lookups go after the namespace.
    Borrowed builtins_dict() const noexcept { return Borrowed(PyModule_GetDict(builtins_.get())); }
#if !defined(Py_LIMITED_API)
    /// Whether `f` is the builtins module's own C function `name`: made from
    /// the method definition in that module's own table (not an object
    /// that merely carries the name).
    bool is_stock_builtin(Borrowed f, const char* name) const noexcept;
#endif

    /// The value of a module-level name now: the namespace, then builtins;
    /// NameError "name '...' is not defined" when neither has it.
    Owned lookup(Borrowed name) const;
    /// `name` fetched from the builtins module, with the same NameError.
    Owned builtin(Borrowed name) const;
    /// The builtin `print`, fetched the first time it is needed.
    Borrowed print();

    /// namespace[name] = value
    void bind(Borrowed name, Borrowed value) const;
    /// `import module` (or `import module as alias`).
    void import(const char* module, const char* alias = nullptr) const;
    /// `import package.sub as alias`: the from-list ["*"] returns the submodule.
    void import_submodule(const char* dotted, const char* alias) const;
    /// `from module import n1, n2, ...`
    void import_from(const char* module, std::initializer_list<const char*> names) const;
    /// A builtin function of this module bound under its own name.
    void bind_callable(PyMethodDef* def) const;

private:
    /// The definition handed to the interpreter; the slots find their shell
    /// from it (the definition is the first member).
    struct Definition {
        PyModuleDef def;
        PyModuleDef_Slot slots[3];
        ModuleShell* shell;
    };
    static PyObject* create_slot(PyObject* spec, PyModuleDef* def) noexcept;
    static int exec_slot(PyObject* module) noexcept;

    Owned import_level0(Borrowed name, Borrowed fromlist) const;
    bool same_interpreter();
    void enter_in_sys_modules(Borrowed module) const;
    void warn_on_version_mismatch() const;
    Owned new_module(Borrowed spec) const;

    const char* name_;
    const char* file_;
    void (*make_constants_)();
    void (*body_)(ModuleShell&);

    std::int64_t first_interpreter_ = -1;
    Resident module_;
    Resident module_name_;
    PyObject* globals_ = nullptr;  // the dict of module_, alive while it is
    Resident builtins_;
    Resident print_;
    Definition definition_;
};

}  // namespace capi
