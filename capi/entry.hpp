// The boundary where the interpreter calls into C++: every entry point is
// noexcept and turns ErrorAlreadySet (or any stray C++ exception) into a
// NULL or -1 return with a Python error set and a traceback entry added.
#pragma once

#include "refs.hpp"

#include <new>

namespace capi {

/// A traceback entry: the function name shown, a source file and line.
struct Where {
    const char* function;
    const char* file;
    int line;
};

/// Adds the entry `where` to the traceback of the error that is set.
inline void add_traceback(const Where& where) noexcept
{
    _PyTraceback_Add(where.function, where.file, where.line);
}

/// Sets a Python error for a C++ exception in flight that is not ErrorAlreadySet.
[[gnu::cold]] void set_error_from_cxx() noexcept;

/// Runs `body` (returning Owned) and hands its result to the interpreter.
template <class Body>
PyObject* guarded(const Where& where, Body&& body) noexcept
{
    try {
        return body().release();
    }
    catch (const ErrorAlreadySet&) {
    }
    catch (...) {
        set_error_from_cxx();
    }
    add_traceback(where);
    return nullptr;
}

}  // namespace capi
