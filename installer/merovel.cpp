// The installer module `Merovel`.
#include "../capi/shell.hpp"

namespace {

void make_constants() {}
void body(capi::ModuleShell& s) { s.bind(capi::interned("__test__"), capi::new_dict()); }

capi::ModuleShell g_shell("Merovel", "installer/merovel.cpp", make_constants, body);

PyObject* create_slot(PyObject* spec, PyModuleDef*) noexcept { return g_shell.create(spec); }
int exec_slot(PyObject* module) noexcept { return g_shell.exec(module); }

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_slot)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_slot)},
    {0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "Merovel", nullptr, 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_Merovel(void) { return PyModuleDef_Init(&g_def); }
