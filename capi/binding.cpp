// Argument binding: positional values first, then each later parameter looked
// up by name among the keywords, then leftover keywords diagnosed in order.
#include "binding.hpp"

#include "layout.hpp"

namespace capi {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raise_count(const Signature& sig, Py_ssize_t given)
{
    const char* qualifier;
    Py_ssize_t expected;
    // No optional parameters means one fixed count. Otherwise the bound that was missed is named:
    // with required 2 and count 3, one value gives "at least 2" and four give "at most 3".
    if (sig.required == sig.count) {
        qualifier = "exactly";
        expected = sig.count;
    }
    else if (given < sig.required) {
        qualifier = "at least";
        expected = sig.required;
    }
    else {
        qualifier = "at most";
        expected = sig.count;
    }
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name,
                 qualifier, expected, expected == 1 ? "" : "s", given);
    // The Python error is set before the throw, since the exception itself carries no message.
    throw ErrorAlreadySet{};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_keyword(const Signature& sig, PyObject* key,
                                                          bool is_positional)
{
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
    }
    else if (is_positional) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
    }
    else {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
    }
    throw ErrorAlreadySet{};
}

/// Whether keyword `key` names parameter `param`: identity first, since both
/// are normally interned, then string equality.
bool names(PyObject* key, PyObject* param)
{
    if (key == param) {
        return true;
    }
    // PyUnicode_Compare takes only str objects, so the type is tested first and a key of another
    // type simply matches nothing.
    return PyUnicode_Check(key) && PyUnicode_Compare(key, param) == 0;
}

/// The position of parameter `name` among the keywords, or -1.
Py_ssize_t find_keyword(PyObject* kwnames, PyObject* name)
{
    Py_ssize_t n = tuple_size(kwnames);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (tuple_item(kwnames, i) == name) {
            return i;
        }
    }
    // Reached only when no keyword is the identical object: an equal str that was not interned is
    // still found here, at the cost of comparing contents.
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (names(tuple_item(kwnames, i), name)) {
            return i;
        }
    }
    return -1;
}

/// The index of the parameter that keyword `key` names, or -1.
Py_ssize_t find_param(const Signature& sig, PyObject* key)
{
    for (Py_ssize_t p = 0; p < sig.count; ++p) {
        if (names(key, sig.params[p].get())) {
            return p;
        }
    }
    return -1;
}

}  // namespace

void bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Borrowed* out)
{
    Py_ssize_t nkw = kwnames ? tuple_size(kwnames) : 0;
    // Too few positional values can be refused at once only without keywords, which might still
    // fill the gap.
    if (nargs > sig.count || (nkw == 0 && nargs < sig.required)) {
        raise_count(sig, nargs);
    }
    for (Py_ssize_t p = 0; p < nargs; ++p) {
        out[p] = Borrowed(args[p]);
    }
    Py_ssize_t consumed = 0;
    for (Py_ssize_t p = nargs; p < sig.count; ++p) {
        Py_ssize_t at = nkw ? find_keyword(kwnames, sig.params[p].get()) : -1;
        if (at >= 0) {
            // Vectorcall puts keyword values right after the positional ones, in the order of
            // kwnames: with nargs 2, keyword 1 is args[3].
            out[p] = Borrowed(args[nargs + at]);
            ++consumed;
        }
        else if (p < sig.required) {
            // The count reported is p, the parameters filled before the gap, whether by position
            // or by keyword.
            raise_count(sig, p);
        }
        else {
            // The defaults start at the first optional parameter: with required 2, parameter 3
            // takes defaults[1].
            out[p] = sig.defaults[p - sig.required];
        }
    }
    // Each match used up one keyword, so equal counts leave none to diagnose.
    if (consumed == nkw) {
        return;
    }
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* key = tuple_item(kwnames, i);
        Py_ssize_t p = PyUnicode_Check(key) ? find_param(sig, key) : -1;
        // A parameter below nargs already has its positional value, so its keyword is a second
        // one; -1 means an unknown name or a key that is not a str.
        if (p < nargs || p < 0) {
            raise_keyword(sig, key, p >= 0);
        }
    }
}

}  // namespace capi
