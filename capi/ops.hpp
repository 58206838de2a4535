// Small helpers that read like the Python they stand for: calls, attributes,
// comparisons with their truth, arithmetic, sequences. Any of them may run
// arbitrary Python code; each throws ErrorAlreadySet when Python raised.
#pragma once

#if !defined(Py_LIMITED_API)
#include "internals.hpp"
#endif
#include "layout.hpp"
#include "refs.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace capi {

// --- construction --------------------------------------------------------

inline Owned integer(long long v) { return Owned::steal(PyLong_FromLongLong(v)); }
inline Owned floating(double v) { return Owned::steal(PyFloat_FromDouble(v)); }
inline Owned text(std::string_view s)
{
    return Owned::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
/// An interned str, for names and constant texts.
inline Owned interned(const char* s) { return Owned::steal(PyUnicode_InternFromString(s)); }
inline Owned none() noexcept { return Owned::ref(Borrowed(Py_None)); }
inline Owned boolean(bool b) noexcept { return Owned::ref(Borrowed(b ? Py_True : Py_False)); }
inline Owned new_list() { return Owned::steal(PyList_New(0)); }
inline Owned new_dict() { return Owned::steal(PyDict_New()); }

template <class... Items>
Owned tuple(const Items&... items)
{
    Owned t = Owned::steal(PyTuple_New(sizeof...(Items)));
    Py_ssize_t i = 0;
    (fill_tuple(t.get(), i++, Py_NewRef(Borrowed(items).get())), ...);
    return t;
}

template <class... Items>
Owned list(const Items&... items)
{
    Owned l = Owned::steal(PyList_New(sizeof...(Items)));
    Py_ssize_t i = 0;
    (fill_list(l.get(), i++, Py_NewRef(Borrowed(items).get())), ...);
    return l;
}

// --- calls ---------------------------------------------------------------

/// f(*args)
template <class... Args>
Owned call(Borrowed f, const Args&... args)
{
    // One spare slot in front lets the callee use PY_VECTORCALL_ARGUMENTS_OFFSET.
    std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, Borrowed(args).get()...};
    return Owned::steal(PyObject_Vectorcall(f.get(), stack.data() + 1,
                                            sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

/// f(*positional, **{names[i]: values[i]}): `kwnames` is a tuple of str.
template <std::size_t N>
Owned call_with_keywords(Borrowed f, const std::array<Borrowed, N>& values, Py_ssize_t npositional,
                         Borrowed kwnames)
{
    std::array<PyObject*, N + 1> stack{};
    for (std::size_t i = 0; i < N; ++i) {
        stack[i + 1] = values[i].get();
    }
    return Owned::steal(PyObject_Vectorcall(f.get(), stack.data() + 1,
                                            npositional | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get()));
}

/// obj.name(*args)
template <class... Args>
Owned call_method(Borrowed obj, Borrowed name, const Args&... args)
{
    std::array<PyObject*, sizeof...(Args) + 1> stack{obj.get(), Borrowed(args).get()...};
    return Owned::steal(PyObject_VectorcallMethod(
        name.get(), stack.data(), (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// --- attributes and items ------------------------------------------------

inline Owned getattr(Borrowed obj, Borrowed name)
{
    return Owned::steal(PyObject_GetAttr(obj.get(), name.get()));
}
/// getattr(obj, name), or an empty Owned when that raises AttributeError
/// (which is then cleared); any other error propagates. Every "on a missing
/// attribute, fall back" is this.
Owned getattr_if(Borrowed obj, Borrowed name);
/// getattr(obj, name, fallback): only a missing attribute selects the
/// fallback (an empty Borrowed gives an empty Owned).
inline Owned getattr_or(Borrowed obj, Borrowed name, Borrowed fallback)
{
    Owned value = getattr_if(obj, name);
    return value ? value : Owned::ref(fallback);
}
inline void setattr(Borrowed obj, Borrowed name, Borrowed value)
{
    require_status(PyObject_SetAttr(obj.get(), name.get(), value.get()));
}
/// obj[key], the interpreter's item access as it stands.
inline Owned item(Borrowed obj, Borrowed key) { return Owned::steal(PyObject_GetItem(obj.get(), key.get())); }
/// obj[key] as Python's subscription evaluates it (a class is subscripted
/// through its metaclass, else its __class_getitem__; `type[...]` makes an
/// alias), refused with "'%.200s' object is not subscriptable" and the type
/// of `obj` for every value that takes no subscript, a class included.
Owned subscript(Borrowed obj, Borrowed key);
inline void append(Borrowed list, Borrowed value) { require_status(PyList_Append(list.get(), value.get())); }

/// Whether every key of `dict` is an exact str, so that looking a str up in
/// it compares strings only and never runs a key's Python __eq__; false for
/// anything that is not a dict. The answer
/// is remembered for the dicts asked about last while their version tags say
/// they are unchanged (str_keys.cpp).
bool exact_str_keys(Borrowed dict) noexcept;

#if !defined(Py_LIMITED_API)

/// The method definition that builtin function `f` was made from, or null
/// when `f` is no builtin function (internals.hpp).
inline const PyMethodDef* method_def_of(Borrowed f) noexcept
{
    return internals::builtin_method_def(f.get());
}

/// The attribute `name` of class `type` as the class's MRO holds it, with
/// no descriptor called and no Python code run (borrowed; null when no class
/// of the MRO defines it, and for a class that is not ready, which every
/// caller takes as "not the stock method"; internals.hpp).
inline PyObject* lookup_in_mro(PyTypeObject* type, Borrowed name) noexcept
{
    return internals::lookup_in_mro(type, name.get());
}
#endif

/// The name of the type of `obj` as the interpreter's messages show it.
Owned type_name(Borrowed obj);

// --- truth and comparison ------------------------------------------------

/// bool(obj)
inline bool truth(Borrowed obj) { return require_status(PyObject_IsTrue(obj.get())) != 0; }

/// bool(a <op> b): the rich comparison, then the truth of its result.
inline bool compare(Borrowed a, Borrowed b, int op)
{
    return truth(Owned::steal(PyObject_RichCompare(a.get(), b.get(), op)));
}
inline bool eq(Borrowed a, Borrowed b) { return compare(a, b, Py_EQ); }
inline bool ne(Borrowed a, Borrowed b) { return compare(a, b, Py_NE); }
inline bool lt(Borrowed a, Borrowed b) { return compare(a, b, Py_LT); }
inline bool le(Borrowed a, Borrowed b) { return compare(a, b, Py_LE); }
inline bool gt(Borrowed a, Borrowed b) { return compare(a, b, Py_GT); }
inline bool ge(Borrowed a, Borrowed b) { return compare(a, b, Py_GE); }

/// `value in container`
inline bool contains(Borrowed container, Borrowed value)
{
    return require_status(PySequence_Contains(container.get(), value.get())) != 0;
}

// --- arithmetic ----------------------------------------------------------

inline Owned add(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_Add(a.get(), b.get())); }
inline Owned sub(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_Subtract(a.get(), b.get())); }
inline Owned mul(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_Multiply(a.get(), b.get())); }
inline Owned truediv(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_TrueDivide(a.get(), b.get())); }
inline Owned remainder(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_Remainder(a.get(), b.get())); }
/// a += b (the in-place form, which may return a new object)
inline Owned iadd(Borrowed a, Borrowed b) { return Owned::steal(PyNumber_InPlaceAdd(a.get(), b.get())); }
/// int(x)
inline Owned to_int(Borrowed x) { return Owned::steal(PyNumber_Long(x.get())); }

// --- iteration -----------------------------------------------------------

inline Owned iter(Borrowed obj) { return Owned::steal(PyObject_GetIter(obj.get())); }

/// The next item of an iterator, or an empty Owned at its end.
inline Owned next(Borrowed iterator)
{
    PyObject* item = PyIter_Next(iterator.get());
    if (item == nullptr && PyErr_Occurred()) {
        throw ErrorAlreadySet{};
    }
    return item ? Owned::steal(item) : Owned{};
}

/// `a, b = value`, with the interpreter's unpacking messages.
std::pair<Owned, Owned> unpack2(Borrowed value);

/// Raises a pending signal's exception (KeyboardInterrupt) in long loops.
inline void check_signals() { require_status(PyErr_CheckSignals()); }

}  // namespace capi
