// Out-of-line helpers of ops.hpp.
#include "ops.hpp"

#include "constants.hpp"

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

[[noreturn, gnu::cold, gnu::noinline]] void raise_not_subscriptable(Borrowed obj)
{
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(obj.get())->tp_name);
    throw ErrorAlreadySet{};
}

/// Whether objects of `type` take an index or a key themselves.
bool takes_items(PyTypeObject* type) noexcept
{
    return (type->tp_as_mapping && type->tp_as_mapping->mp_subscript) ||
           (type->tp_as_sequence && type->tp_as_sequence->sq_item);
}

ConstantTable<LayerNames> g_names;

}  // namespace

void make_layer_names() { g_names.build(); }
const LayerNames& layer_names() noexcept { return *g_names; }

Owned getattr_if(Borrowed obj, Borrowed name)
{
    PyObject* value = PyObject_GetAttr(obj.get(), name.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw ErrorAlreadySet{};
        }
        PyErr_Clear();
        return {};
    }
    return Owned::steal(value);
}

Owned subscript(Borrowed obj, Borrowed key)
{
    PyObject* o = obj.get();
    // The interpreter's own access serves every value but a class other than
    // `type`; its refusal of those says "'...' object is not subscriptable".
    if (takes_items(Py_TYPE(o)) || !PyType_Check(o) || o == reinterpret_cast<PyObject*>(&PyType_Type)) {
        return item(obj, key);
    }
    // A class: its __class_getitem__ as the interpreter finds it (None
    // refuses), with the message of every other value when it has none.
    Owned method = getattr_if(obj, layer_names().class_getitem);
    if (!method || method.get() == Py_None) {
        raise_not_subscriptable(obj);
    }
    return call(method, key);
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
