// Translation of stray C++ exceptions at the interpreter boundary, and the
// traceback entry of the limited API.
#include "entry.hpp"

#include "ops.hpp"

#include <exception>
#include <list>
#include <stdexcept>
#include <string>
#include <utility>

namespace capi {

void set_error_from_cxx() noexcept
{
    try {
        throw;
    }
    catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

#if defined(Py_LIMITED_API)

namespace {

/// The code of one entry point's traceback entry, made at its first error.
struct Placed {
    Placed(const char* f, const char* in, int at) : function(f), file(in), line(at) {}
    std::string function;
    std::string file;
    int line;
    Resident code;
};
std::list<Placed> g_placed;
Resident g_globals;  // {"_getframe": sys._getframe}

/// A one-line code object named `function`, of `file`, at `line`, which
/// returns its own frame (sys._getframe()).
Owned placed_code(const char* function, const char* file, int line)
{
    Owned code = Owned::steal(Py_CompileString("_getframe()", file, Py_eval_input));
    Owned replace = getattr(code, interned("replace"));
    Owned kwargs = new_dict();
    Owned name = text(function);
    require_status(PyDict_SetItemString(kwargs.get(), "co_name", name.get()));
    require_status(PyDict_SetItemString(kwargs.get(), "co_qualname", name.get()));
    require_status(PyDict_SetItemString(kwargs.get(), "co_firstlineno", integer(line).get()));
    Owned no_args = Owned::steal(PyTuple_New(0));
    return Owned::steal(PyObject_Call(replace.get(), no_args.get(), kwargs.get()));
}

/// A frame that shows as `function` at `file`:`line` in a traceback. The
/// limited API can neither make a code object nor a frame for C code, but
/// it compiles and runs Python code: a frame of that code, made once for
/// each entry point, is the entry.
Owned entry_frame(const char* function, const char* file, int line)
{
    if (!g_globals) {
        PyObject* getframe = PySys_GetObject("_getframe");  // borrowed
        if (getframe == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "no sys._getframe");
            throw ErrorAlreadySet{};
        }
        Owned globals = new_dict();
        require_status(PyDict_SetItemString(globals.get(), "_getframe", getframe));
        g_globals.keep(std::move(globals));
    }
    Placed* placed = nullptr;
    for (Placed& p : g_placed) {
        if (p.line == line && p.function == function && p.file == file) {
            placed = &p;
        }
    }
    if (placed == nullptr) {
        Owned code = placed_code(function, file, line);
        placed = &g_placed.emplace_back(function, file, line);
        placed->code.keep(std::move(code));
    }
    return Owned::steal(PyEval_EvalCode(placed->code.get(), g_globals.get(), g_globals.get()));
}

}  // namespace

void add_traceback(const char* function, const char* file, int line) noexcept
{
    PyObject* error = PyErr_GetRaisedException();
    Owned frame;
    try {
        frame = entry_frame(function, file, line);
    }
    catch (...) {
        PyErr_Clear();  // the entry is left out; the error itself stays as it is
    }
    PyErr_SetRaisedException(error);
    if (frame) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
    }
}

#endif

}  // namespace capi
