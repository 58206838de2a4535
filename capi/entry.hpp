// The boundary where the interpreter calls into C++: every entry point is
// noexcept, counts itself as a level of the interpreter's recursion, and
// turns ErrorAlreadySet (or any stray C++ exception) into a NULL or -1
// return with a Python error set and a traceback entry added.
#pragma once

#if !defined(Py_LIMITED_API)
#include "internals.hpp"
#endif
#include "refs.hpp"

#include <cstddef>
#include <new>

namespace capi {

/// An entry point as the interpreter sees it: the function name its
/// traceback entries show ("Module.callable"), a source file and line, and
/// the text that a RecursionError raised on entering it ends with, after
/// "maximum recursion depth exceeded" (" in Module.callable").
class Where {
public:
    template <std::size_t N>
    consteval Where(const char (&function)[N], const char* file, int line) : file_(file), line_(line)
    {
        static_assert(N + 4 <= sizeof in_, "entry point name too long");
        const char prefix[] = " in ";
        for (std::size_t i = 0; i < 4; ++i) {
            in_[i] = prefix[i];
        }
        for (std::size_t i = 0; i < N; ++i) {
            in_[4 + i] = function[i];
            if (function[i] == '.') {
                name_ = 4 + i + 1;
            }
        }
    }

    const char* function() const noexcept { return in_ + 4; }
    /// The callable's own name, after the module's ("callable").
    const char* name() const noexcept { return in_ + name_; }
    const char* file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    const char* in() const noexcept { return in_; }

private:
    char in_[64] = {};
    std::size_t name_ = 4;
    const char* file_;
    int line_;
};

/// Adds an entry to the traceback of the error that is set (internals.hpp;
/// under the limited API, a frame made by public calls in entry.cpp).
#if defined(Py_LIMITED_API)
void add_traceback(const char* function, const char* file, int line) noexcept;
#else
inline void add_traceback(const char* function, const char* file, int line) noexcept
{
    internals::add_traceback_entry(function, file, line);
}
#endif
inline void add_traceback(const Where& where) noexcept
{
    add_traceback(where.function(), where.file(), where.line());
}

/// Sets a Python error for a C++ exception in flight that is not ErrorAlreadySet.
[[gnu::cold]] void set_error_from_cxx() noexcept;

/// One level of the interpreter's recursion while it lives, as the
/// interpreter's own C functions count themselves: a callable that Python
/// code re-enters (through a rebound name, a dunder of an argument) ends in
/// RecursionError at the interpreter's limit instead of running off the C
/// stack. `entered()` is false when the limit is reached (the error is set).
class RecursionLevel {
public:
    explicit RecursionLevel(const char* in) noexcept : entered_(Py_EnterRecursiveCall(in) == 0) {}
    ~RecursionLevel()
    {
        if (entered_) {
            Py_LeaveRecursiveCall();
        }
    }
    RecursionLevel(const RecursionLevel&) = delete;
    RecursionLevel& operator=(const RecursionLevel&) = delete;

    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

/// Runs `body` (returning Owned) and hands its result to the interpreter.
template <class Body>
PyObject* guarded(const Where& where, Body&& body) noexcept
{
    {
        RecursionLevel level(where.in());
        if (level.entered()) {
            try {
                return body().release();
            }
            catch (const ErrorAlreadySet&) {
            }
            catch (...) {
                set_error_from_cxx();
            }
        }
    }
    add_traceback(where);
    return nullptr;
}

}  // namespace capi
