// The few reads and writes of a tuple's, a list's and a float's fields that
// the full C API makes as macros over the object layout and the limited API
// (which the odds module is built for) makes as calls: one name for each,
// so that the layer reads the same under both.
#pragma once

#include "refs.hpp"

namespace capi {

/// The size of tuple `t`.
inline Py_ssize_t tuple_size(PyObject* t) noexcept
{
#if defined(Py_LIMITED_API)
    return PyTuple_Size(t);
#else
    return PyTuple_GET_SIZE(t);
#endif
}

/// Item `i` of tuple `t`, borrowed; `i` is in range.
inline PyObject* tuple_item(PyObject* t, Py_ssize_t i) noexcept
{
#if defined(Py_LIMITED_API)
    return PyTuple_GetItem(t, i);
#else
    return PyTuple_GET_ITEM(t, i);
#endif
}

/// Fills slot `i` of new tuple `t` with `v`, whose reference it takes.
inline void fill_tuple(PyObject* t, Py_ssize_t i, PyObject* v) noexcept
{
#if defined(Py_LIMITED_API)
    (void)PyTuple_SetItem(t, i, v);  // cannot fail: a new tuple, a slot in range
#else
    PyTuple_SET_ITEM(t, i, v);
#endif
}

/// Fills slot `i` of new list `l` with `v`, whose reference it takes.
inline void fill_list(PyObject* l, Py_ssize_t i, PyObject* v) noexcept
{
#if defined(Py_LIMITED_API)
    (void)PyList_SetItem(l, i, v);  // cannot fail: a new list, a slot in range
#else
    PyList_SET_ITEM(l, i, v);
#endif
}

/// The value of exact float `f`.
inline double float_value(PyObject* f) noexcept
{
#if defined(Py_LIMITED_API)
    return PyFloat_AsDouble(f);  // cannot fail on a float
#else
    return PyFloat_AS_DOUBLE(f);
#endif
}

}  // namespace capi
