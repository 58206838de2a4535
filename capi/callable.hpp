// A builtin function declared once: its name, its parameter names and its
// body, a function with one Borrowed parameter a Python parameter. The entry
// point the interpreter calls, the argument binding with the interpreter's
// messages and the method definition are all made from that declaration.
#pragma once

#include "binding.hpp"
#include "entry.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <tuple>
#include <type_traits>

namespace capi {

/// How the interpreter passes the arguments: positional values and keywords
/// (METH_FASTCALL | METH_KEYWORDS), or one positional value (METH_O).
enum class Convention { keywords, single };

template <class F>
struct ParameterCount;
template <class... P>
struct ParameterCount<Owned (*)(P...)> : std::integral_constant<std::size_t, sizeof...(P)> {
};

template <auto Body, Convention C = Convention::keywords>
class Callable {
public:
    static constexpr std::size_t N = ParameterCount<decltype(Body)>::value;
    static constexpr Convention convention = C;
    static_assert(C == Convention::keywords || N == 1, "a single-argument callable takes one parameter");

    /// `where` names the callable "Module.name"; the first `required`
    /// parameters have no default; `doc` is its docstring, if it has one.
    consteval Callable(Where where, std::array<const char*, N> params, std::size_t required = N,
                       const char* doc = nullptr)
        : where_(where), texts_(params), required_(static_cast<Py_ssize_t>(required)), doc_(doc)
    {
    }
    Callable(const Callable&) = delete;
    Callable& operator=(const Callable&) = delete;

    /// Interns the parameter names (once) and takes the defaults of the
    /// trailing optional parameters, borrowed from the module's constants.
    void make(std::initializer_list<Borrowed> defaults = {})
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (!names_[i]) {
                names_[i].keep(Owned::steal(PyUnicode_InternFromString(texts_[i])));
            }
        }
        std::size_t i = 0;
        for (Borrowed d : defaults) {
            defaults_[i++] = d;
        }
    }

    const Where& where() const noexcept { return where_; }
    const char* doc() const noexcept { return doc_; }

    /// The body called with the arguments bound to its parameters.
    Owned call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const
    {
        const Signature sig{where_.name(), names_.data(), static_cast<Py_ssize_t>(N), required_,
                            defaults_.data()};
        return std::apply(Body, bind<N>(sig, args, nargs, kwnames));
    }
    Owned call(PyObject* arg) const { return Body(Borrowed(arg)); }

private:
    Where where_;
    std::array<const char*, N> texts_;
    Py_ssize_t required_;
    const char* doc_;
    std::array<Resident, N> names_{};
    std::array<Borrowed, N> defaults_{};
};

/// The entry points of callable `F`, as the interpreter calls them.
template <auto& F>
PyObject* fastcall_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
{
    return guarded(F.where(), [&] { return F.call(args, nargs, kwnames); });
}
template <auto& F>
PyObject* single_entry(PyObject*, PyObject* arg) noexcept
{
    return guarded(F.where(), [&] { return F.call(arg); });
}

/// The method definition of callable `F`. A fastcall
/// entry is stored as a PyCFunction, as the interpreter expects; the cast
/// goes through `void (*)()`, the type meant for such casts.
template <auto& F>
PyMethodDef method() noexcept
{
    if constexpr (std::remove_cvref_t<decltype(F)>::convention == Convention::single) {
        return {F.where().name(), single_entry<F>, METH_O, F.doc()};
    }
    else {
        auto entry = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastcall_entry<F>));
        return {F.where().name(), entry, METH_FASTCALL | METH_KEYWORDS, F.doc()};
    }
}

}  // namespace capi
