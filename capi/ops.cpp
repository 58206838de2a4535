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
    PyErr_Format(PyExc_TypeError, "'%.200U' object is not subscriptable", type_name(obj).get());
    throw ErrorAlreadySet{};
}

/// Whether objects of `type` take an index or a key themselves.
bool takes_items(PyTypeObject* type) noexcept
{
#if defined(Py_LIMITED_API)
    return PyType_GetSlot(type, Py_mp_subscript) != nullptr || PyType_GetSlot(type, Py_sq_item) != nullptr;
#else
    return (type->tp_as_mapping && type->tp_as_mapping->mp_subscript) ||
           (type->tp_as_sequence && type->tp_as_sequence->sq_item);
#endif
}

ConstantTable<LayerNames> g_names;

}  // namespace

void make_layer_names() { g_names.build(); }
const LayerNames& layer_names() noexcept { return *g_names; }

#if defined(Py_LIMITED_API)
namespace {

/// The deallocator that every class made by a class statement or by
/// type(name, bases, dict) has, read once from one such class.
void* class_dealloc()
{
    static void* dealloc = nullptr;
    if (dealloc == nullptr) {
        Owned probe =
            call(Borrowed(reinterpret_cast<PyObject*>(&PyType_Type)), text("probe"), tuple(), new_dict());
        dealloc = PyType_GetSlot(reinterpret_cast<PyTypeObject*>(probe.get()), Py_tp_dealloc);
    }
    return dealloc;
}

}  // namespace
#endif

Owned type_name(Borrowed obj)
{
    PyTypeObject* type = Py_TYPE(obj.get());
#if defined(Py_LIMITED_API)
    // The limited API keeps tp_name to itself; it is made again from what
    // it is made of. A class's is its __name__. A type of C code has its
    // module's name in front ("decimal.Decimal"), where its __module__
    // comes from, but a builtin's ("int") and one named without a module.
    Owned name = Owned::steal(PyType_GetName(type));
    const bool heap = (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) != 0;
    if (heap && PyType_GetSlot(type, Py_tp_dealloc) == class_dealloc()) {
        return name;
    }
    Owned module = getattr_if(Borrowed(reinterpret_cast<PyObject*>(type)), interned("__module__"));
    if (!module || !PyUnicode_Check(module.get()) ||
        PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0) {
        return name;
    }
    return Owned::steal(PyUnicode_FromFormat("%U.%U", module.get(), name.get()));
#else
    return text(type->tp_name);
#endif
}

Owned getattr_if(Borrowed obj, Borrowed name)
{
#if PY_VERSION_HEX >= 0x030D0000 && (!defined(Py_LIMITED_API) || Py_LIMITED_API >= 0x030D0000)
    // 3.13's public form of what 3.12 keeps private (_PyObject_LookupAttr):
    // a missing attribute makes no AttributeError only to clear it.
    PyObject* value = nullptr;
    if (require_status(PyObject_GetOptionalAttr(obj.get(), name.get(), &value)) == 0) {
        return {};
    }
    return Owned::steal(value);
#else
    PyObject* value = PyObject_GetAttr(obj.get(), name.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            throw ErrorAlreadySet{};
        }
        PyErr_Clear();
        return {};
    }
    return Owned::steal(value);
#endif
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
#if !defined(Py_LIMITED_API)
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
#endif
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
