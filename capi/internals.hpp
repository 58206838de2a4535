// Every read of the interpreter's private API or of an object layout that the
// public API does not promise, in one place. Each is a named function that
// says what it reads, why no public call does the job at the same cost, and
// what guards the read, for each interpreter version it holds for: CPython
// 3.12 and 3.13, where a read differs between them under a PY_VERSION_HEX
// branch of its own. The build stops on any other version, so that a new
// interpreter is met here first, by a person checking each read against its
// headers, rather than by a crash.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(Py_LIMITED_API)
#error "capi/internals.hpp reads private API; a module built for the limited API cannot include it."
#endif
#if PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030E0000 || defined(Py_GIL_DISABLED)
#error                                                                                                       \
    "capi/internals.hpp reads private API and object layouts of CPython 3.12 and 3.13 (with the GIL); these headers are of another version. Check every function here against that version before adding it."
#endif

#include <cstdint>

// 3.12 declares this in its public headers (cpython/traceback.h); 3.13
// moved the declaration to the internal headers (pycore_traceback.h), which
// need Py_BUILD_CORE, but still exports the function with the same
// signature, and its own extension modules still call it. So it is
// declared here, once for both.
extern "C" void _PyTraceback_Add(const char*, const char*, int);

namespace capi::internals {

// --- tracebacks ---------------------------------------------------------------

/// Adds an entry for C code to the traceback of the error that is set
/// (_PyTraceback_Add). No public function of 3.12 or 3.13 adds a frame for C
/// code to a traceback (the interpreter's own C modules use this one); it
/// only reads the error that is set and keeps it set, whatever happens.
inline void add_traceback_entry(const char* function, const char* file, int line) noexcept
{
    _PyTraceback_Add(function, file, line);
}

// --- functions and methods ----------------------------------------------------

/// The method definition that builtin function `f` was made from, or null
/// when `f` is no builtin function (PyCFunctionObject::m_ml). The public API
/// has no accessor for it; PyCFunction_Check guards the read.
inline const PyMethodDef* builtin_method_def(PyObject* f) noexcept
{
    return PyCFunction_Check(f) ? reinterpret_cast<PyCFunctionObject*>(f)->m_ml : nullptr;
}

/// The method definition of C method descriptor `m`, or null when `m` is no
/// exact method descriptor (PyMethodDescrObject::d_method). The public API
/// gives its name through a Python attribute but not its calling convention,
/// which tells the stock method from a look-alike.
inline const PyMethodDef* method_descriptor_def(PyObject* m) noexcept
{
    return Py_IS_TYPE(m, &PyMethodDescr_Type) ? reinterpret_cast<PyMethodDescrObject*>(m)->d_method : nullptr;
}

// --- types and dicts -----------------------------------------------------------

/// The attribute `name` (an exact str) of ready class `type` as the class's
/// MRO holds it, with no descriptor called (_PyType_Lookup; borrowed, null
/// when no class of the MRO defines it). The public lookups either run
/// Python code (getattr on the class calls descriptors and the metaclass's
/// __getattribute__) or reach only slots, and a check that a class's method
/// is still the stock one must run no Python code. A class that is not ready
/// or a name that is not an exact str answers null.
inline PyObject* lookup_in_mro(PyTypeObject* type, PyObject* name) noexcept
{
    if (!PyType_HasFeature(type, Py_TPFLAGS_READY) || !PyUnicode_CheckExact(name)) {
        return nullptr;
    }
    return _PyType_Lookup(type, name);
}

/// The version tag of exact dict `dict` (PyDictObject::ma_version_tag).
/// Reading it is deprecated in 3.12, but the interpreter still renews it at
/// every change of the dict (its dict watchers are built on it) and gives a
/// new dict a tag no dict had before. The public alternative, a dict
/// watcher, costs a callback at every change of every watched dict. 3.13
/// keeps the field and renews it the same way; its low twelve bits now hold
/// the dict's watcher and mutation bits, which only make a tag differ more.
inline std::uint64_t dict_version(PyObject* dict) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// --- the thread state ------------------------------------------------------------

/// Whether a profile or trace function (sys.setprofile, sys.settrace) is set
/// on the running thread (PyThreadState::c_profilefunc, c_tracefunc). The
/// public way, sys.getprofile() and sys.gettrace(), is two Python calls on
/// every call of a native path; these two reads are what they read. 3.13
/// has the two fields where 3.12 has them, and no public getter either.
inline bool profiled_or_traced() noexcept
{
    const PyThreadState* t = PyThreadState_Get();
    return t->c_profilefunc != nullptr || t->c_tracefunc != nullptr;
}

// --- the _random module's generator ---------------------------------------------

/// The C generator object of `_random.Random` as _randommodule.c lays it out
/// in 3.12 and 3.13: the object header, the read position, the 624 words. Reading and
/// writing it directly saves the 625 ints that getstate() and setstate()
/// build and take apart on every estimate. Its callers trust it only where
/// the type has exactly this size and one reading through it matched
/// getstate() (`random_layout_size`, `random_state`).
struct RandomObject {
    PyObject_HEAD int index;
    std::uint32_t words[624];
};

/// The basic size a `_random.Random` type has when its objects are laid out
/// as `RandomObject`.
inline constexpr Py_ssize_t random_layout_size = static_cast<Py_ssize_t>(sizeof(RandomObject));

/// The state of generator object `inst`, whose type's basic size is
/// `random_layout_size` (the caller has checked it).
inline RandomObject* random_state(PyObject* inst) noexcept { return reinterpret_cast<RandomObject*>(inst); }

}  // namespace capi::internals
