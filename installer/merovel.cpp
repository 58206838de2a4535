// The installer module `Merovel`: its definition, its callable's binding, and
// the module body that adds the strategy's option to the host page.
#include "merovel.hpp"

#include "../capi/binding.hpp"

#include <string>

namespace merovel {

namespace {

constexpr const char* kFile = "installer/merovel.cpp";

struct BodyConstants {
    // names of the module namespace and of os.path
    Resident os, sys, add_code_after_line, code1, base_path, file_path_html, test, file, path, dirname,
        abspath, join, meipass, open;
    // the texts of the body
    Resident code1_text, index_html, target_line;
    // add_code_after_line's parameters
    Resident params[3];
} c;

Resident g_open;

void make_body_constants()
{
    capi::keep_interned({{&c.os, "os"},
                         {&c.sys, "sys"},
                         {&c.add_code_after_line, "add_code_after_line"},
                         {&c.code1, "code1"},
                         {&c.base_path, "base_path"},
                         {&c.file_path_html, "file_path_html"},
                         {&c.test, "__test__"},
                         {&c.file, "__file__"},
                         {&c.path, "path"},
                         {&c.dirname, "dirname"},
                         {&c.abspath, "abspath"},
                         {&c.join, "join"},
                         {&c.meipass, "_MEIPASS"},
                         {&c.open, "open"},
                         {&c.index_html, "index.html"},
                         {&c.params[0], "file_path"},
                         {&c.params[1], "code_to_add"},
                         {&c.params[2], "target_line"}});
    // The host page's line that holds the option of its own strategy; the
    // blank after </option> is part of it.
    capi::keep_interned(c.target_line, "<option value=\"Halvorine\">Halvorine</option> ");
    // A line of its own, indented like the page's other options.
    capi::keep_once(c.code1_text, [] {
        std::string code1(1, '\n');
        code1.append(48, ' ').append("<option value=\"Tessaro\">Tessaro</option>\n");
        return capi::text(code1);
    });
}

void make_constants()
{
    make_body_constants();
    make_patch_constants();
}

// --- the callable ------------------------------------------------------------

PyObject* add_code_after_line_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept
{
    return capi::guarded({"Merovel.add_code_after_line", kFile, __LINE__}, [&] {
        const capi::Signature sig{"add_code_after_line", c.params, 3, 3, nullptr};
        auto a = capi::bind<3>(sig, args, nargs, kwnames);
        return add_code_after_line(a[0], a[1], a[2]);
    });
}

PyMethodDef g_add_code_after_line_def = {
    "add_code_after_line",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_line_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    nullptr,  // no docstring
};

// --- the module body -----------------------------------------------------------

/// os.path.<name>, read now.
Owned os_path(capi::ModuleShell& s, Borrowed name)
{
    return capi::getattr(capi::getattr(s.lookup(c.os), c.path), name);
}

void body(capi::ModuleShell& s)
{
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

}  // namespace merovel

PyMODINIT_FUNC PyInit_Merovel(void) { return merovel::g_shell.init(); }
