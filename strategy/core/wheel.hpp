// The Python side of the wheel's racetrack sections (rules.hpp): the int of
// a wheel number, and the Python equality test of a number against a list.
#pragma once

#include "capi/ops.hpp"
#include "engine/rules.hpp"

#include <array>
#include <cstddef>

namespace tessaro::wheel {

using capi::Borrowed;
using capi::Owned;

/// The Python int of wheel number n: one of the interpreter's own shared
/// small ints, so no object is made.
inline Owned number(int n) { return capi::integer(n); }

/// `any(value == k for k in numbers)`, comparing in the list's order and
/// stopping at the first equal number, with the interpreter's equality.
template <std::size_t N>
bool in_list(Borrowed value, const std::array<int, N>& numbers)
{
    PyObject* v = value.get();
    if (PyLong_CheckExact(v)) {
        // An exact int equals k exactly when its value is k; no Python code runs.
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        for (int k : numbers) {
            if (!overflow && x == k) {
                return true;
            }
        }
        return false;
    }
    for (int k : numbers) {
        if (capi::eq(value, number(k))) {
            return true;
        }
    }
    return false;
}

}  // namespace tessaro::wheel
