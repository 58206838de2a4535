// Python's `with` statement and the state of an `except` clause, for C++
// bodies that mirror Python code using them.
#pragma once

#include "ops.hpp"

namespace capi {

/// While it lives, `exc` is the exception being handled (what
/// sys.exception() answers), as inside an `except` block: an error raised
/// meanwhile gets it as its __context__. The previous state comes back at
/// the end, as when the block is left.
class Handling {
public:
    explicit Handling(Borrowed exc) noexcept;
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* previous_;  // the exception handled before, or null
};

/// While it lives, the error that was set when it was made (if any) is put
/// aside; at the end it is set again, replacing any error raised meanwhile.
/// Code that must run while an error may be in flight (a clean-up on the
/// way out) runs inside one.
class ErrorScope {
public:
    ErrorScope() noexcept : saved_(PyErr_GetRaisedException()) {}
    ~ErrorScope() { PyErr_SetRaisedException(saved_); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    PyObject* saved_;
};

/// The two special methods of a context manager, looked up on its type
/// before either runs, with the interpreter's messages when one is missing.
class ContextManager {
public:
    explicit ContextManager(Borrowed manager);

    /// manager.__enter__()
    Owned enter() const;
    /// manager.__exit__(None, None, None)
    void exit() const;
    /// manager.__exit__(type, value, traceback) for the error that is set,
    /// while handling it. True when __exit__ swallowed the error (it is
    /// then cleared); false when the error is set again.
    bool exit_with_error() const;

private:
    Borrowed manager_;
    Owned enter_;
    Owned exit_;
};

/// Turns whatever C++ exception is in flight into a Python error that is set.
void ensure_python_error() noexcept;

/// `with manager as value: body(value)`. The error of a failing body is
/// handed to __exit__ and raised again unless __exit__ swallows it; returns
/// false when it did, that is when the body did not run to its end.
template <class Body>
bool with(Borrowed manager, Body&& body)
{
    ContextManager cm(manager);
    Owned value = cm.enter();
    try {
        body(value.borrow());
    }
    catch (...) {
        ensure_python_error();
        if (cm.exit_with_error()) {
            return false;
        }
        throw ErrorAlreadySet{};
    }
    cm.exit();
    return true;
}

}  // namespace capi
