// Reference types over PyObject*: owned, borrowed and process-resident, and
// the one exception that means "a Python error is set".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cassert>
#include <utility>

namespace capi {

/// Thrown when the interpreter has an error set; the error itself stays with
/// the interpreter, so the exception carries nothing. A build with
/// assertions checks that the error is there when it is thrown: one thrown
/// without would reach the interpreter as a NULL result with no exception.
struct ErrorAlreadySet {
    ErrorAlreadySet() noexcept
    {
        assert(PyErr_Occurred() != nullptr && "ErrorAlreadySet with no Python error set");
    }
};

/// Returns p, or throws ErrorAlreadySet when p is null (an API call failed).
inline PyObject* require(PyObject* p)
{
    if (p == nullptr) {
        throw ErrorAlreadySet{};
    }
    return p;
}

/// Throws ErrorAlreadySet when status is negative (the -1 convention).
inline int require_status(int status)
{
    if (status < 0) {
        throw ErrorAlreadySet{};
    }
    return status;
}

/// A reference somebody else keeps alive; never released here.
class Borrowed {
public:
    constexpr Borrowed() noexcept = default;
    constexpr explicit Borrowed(PyObject* p) noexcept : p_(p) {}

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(Borrowed other) const noexcept { return p_ == other.p_; }

private:
    PyObject* p_ = nullptr;
};

/// A strong reference that releases itself.
class Owned {
public:
    Owned() noexcept = default;

    /// Takes over a new reference returned by an API call; null throws.
    static Owned steal(PyObject* p) { return Owned(require(p)); }
    /// Takes over a new reference that may be null without an error being
    /// set (PyException_GetCause, a lookup whose failure is then cleared).
    static Owned adopt(PyObject* p) noexcept { return Owned(p); }
    /// Adds a reference of our own to a borrowed object.
    static Owned ref(Borrowed b) noexcept { return Owned(Py_XNewRef(b.get())); }

    Owned(const Owned& other) noexcept : p_(Py_XNewRef(other.p_)) {}
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Owned() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    Borrowed borrow() const noexcept { return Borrowed(p_); }
    operator Borrowed() const noexcept { return Borrowed(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    /// Hands the reference to C code (a return to the interpreter).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }

private:
    explicit Owned(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

/// A strong reference held in static storage for the life of the process.
/// It is never released at static destruction, since the interpreter may be
/// gone by then; `clear()` drops it explicitly while the interpreter runs.
class Resident {
public:
    constexpr Resident() noexcept = default;
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;

    PyObject* get() const noexcept { return p_; }
    Borrowed borrow() const noexcept { return Borrowed(p_); }
    operator Borrowed() const noexcept { return Borrowed(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void keep(Owned o) noexcept
    {
        PyObject* old = std::exchange(p_, o.release());
        Py_XDECREF(old);
    }
    void clear() noexcept { Py_CLEAR(p_); }

private:
    PyObject* p_ = nullptr;
};

}  // namespace capi
