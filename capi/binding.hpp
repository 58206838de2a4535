// Argument binding for builtin functions called with the vectorcall protocol:
// positional values, then keywords by parameter name, with fixed messages.
#pragma once

#include "refs.hpp"

#include <array>
#include <cstddef>

namespace capi {

/// What a callable accepts: its name, its parameter names (interned str, in
/// positional order) and the defaults of its trailing optional parameters.
struct Signature {
    const char* name;
    const Resident* params;  // `count` parameter names
    Py_ssize_t count;
    Py_ssize_t required;       // the first `required` parameters have no default
    const Borrowed* defaults;  // `count - required` defaults, shared constants
};

/// Binds (args, nargs, kwnames) to the parameters of `sig`, writing one
/// borrowed value a parameter into `out`; raises TypeError and throws on a
/// mismatch. The values stay valid for as long as the call's arguments.
void bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Borrowed* out);

template <std::size_t N>
using Bound = std::array<Borrowed, N>;

template <std::size_t N>
Bound<N> bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    Bound<N> out{};
    bind(sig, args, nargs, kwnames, out.data());
    return out;
}

}  // namespace capi
