// The bridge's cold parts: the interpreter's round, the table names and the
// refusal of a table that has none.
#include "bridge/bridge.hpp"

#include "engine/rules.hpp"

namespace tessaro::bridge {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raise_unsupported_table(Borrowed table)
{
    PyErr_Format(PyExc_ValueError, "unsupported table: %R", table.get());
    throw capi::ErrorAlreadySet{};
}

}  // namespace

double interpreter_round2(Borrowed round, Borrowed two, double x)
{
    Owned r = capi::call(round, capi::floating(x), two);
    const double v = PyFloat_AsDouble(r.get());
    if (v == -1.0 && PyErr_Occurred()) {
        throw capi::ErrorAlreadySet{};
    }
    return v;
}

std::vector<capi::Constant> table_names()
{
    std::vector<capi::Constant> names;
    for (const char* name : rules::kTableNames) {
        names.emplace_back(name);
    }
    return names;
}

std::size_t supported_table(const std::vector<capi::Constant>& names, Borrowed table)
{
    for (std::size_t t = 0; t < names.size(); ++t) {
        if (capi::eq(table, names[t])) {
            return t;
        }
    }
    raise_unsupported_table(table);
}

}  // namespace tessaro::bridge
