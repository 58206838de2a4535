// The installer module `Merovel`: its definition, its callable's binding, and
// the module body that adds the strategy's option to the host page.
#include "merovel.hpp"

#include "../capi/callable.hpp"

namespace merovel {

namespace {

constexpr const char* kFile = "installer/merovel.cpp";

capi::ConstantTable<Constants> g_constants;
Resident g_open;

capi::Callable<add_code_after_line> c_add_code_after_line{{"Merovel.add_code_after_line", kFile, __LINE__},
                                                          {"file_path", "code_to_add", "target_line"}};

void make_constants()
{
    g_constants.build();
    c_add_code_after_line.make();
}

PyMethodDef g_add_code_after_line_def = capi::method<c_add_code_after_line>();

// --- the module body -----------------------------------------------------------

/// os.path.<name>, read now.
Owned os_path(capi::ModuleShell& s, Borrowed name)
{
    const Constants& c = constants();
    return capi::getattr(capi::getattr(s.lookup(c.os), c.path), name);
}

void body(capi::ModuleShell& s)
{
    const Constants& c = constants();
    g_open.keep(s.builtin(c.open));
    s.import("os");
    s.import("sys");
    s.bind_callable(&g_add_code_after_line_def);
    s.bind(c.code1, c.code1_text);

    // A frozen host names the folder it unpacked itself into; otherwise the
    // page sits beside this module.
    // Each callable is read before its argument, as Python evaluates a call.
    Owned dirname = os_path(s, c.dirname);
    Owned abspath = os_path(s, c.abspath);
    Owned here = capi::call(dirname, capi::call(abspath, s.lookup(c.file)));
    s.bind(c.base_path, capi::getattr_or(s.lookup(c.sys), c.meipass, here));
    Owned join = os_path(s, c.join);
    s.bind(c.file_path_html, capi::call(join, s.lookup(c.base_path), c.index_html));

    Owned add = s.lookup(c.add_code_after_line);
    Owned page = s.lookup(c.file_path_html);
    Owned code = s.lookup(c.code1);
    capi::call(add, page, code, c.target_line);
    s.bind(c.test, capi::new_dict());
}

capi::ModuleShell g_shell("Merovel", kFile, make_constants, body);

}  // namespace

capi::ModuleShell& shell() noexcept { return g_shell; }
Borrowed open_builtin() noexcept { return g_open.borrow(); }
const Constants& constants() noexcept { return *g_constants; }

}  // namespace merovel

PyMODINIT_FUNC PyInit_Merovel(void) { return merovel::g_shell.init(); }
