// Out-of-line helpers of ops.hpp.
#include "ops.hpp"

namespace capi {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raise_need_more(Py_ssize_t found)
{
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found, found == 1 ? "" : "s");
    throw ErrorAlreadySet{};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_too_many(Py_ssize_t expected)
{
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    throw ErrorAlreadySet{};
}

}  // namespace

Owned getattr_or(Borrowed obj, Borrowed name, Borrowed fallback)
{
    PyObject* value = PyObject_GetAttr(obj.get(), name.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw ErrorAlreadySet{};
        }
        PyErr_Clear();
        return Owned::ref(fallback);
    }
    return Owned::steal(value);
}

bool exact_str_keys(Borrowed dict) noexcept
{
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    while (PyDict_Next(dict.get(), &pos, &key, nullptr)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    return true;
}

std::pair<Owned, Owned> unpack2(Borrowed value)
{
    PyObject* v = value.get();
    if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
        Py_ssize_t size = Py_SIZE(v);
        if (size > 2) {
            raise_too_many(2);
        }
        if (size < 2) {
            raise_need_more(size);
        }
        PyObject** items = PyTuple_CheckExact(v) ? &PyTuple_GET_ITEM(v, 0) : &PyList_GET_ITEM(v, 0);
        return {Owned::ref(Borrowed(items[0])), Owned::ref(Borrowed(items[1]))};
    }
    Owned it = iter(value);
    Owned first = next(it);
    if (!first) {
        raise_need_more(0);
    }
    Owned second = next(it);
    if (!second) {
        raise_need_more(1);
    }
    if (next(it)) {
        raise_too_many(2);
    }
    return {std::move(first), std::move(second)};
}

}  // namespace capi
