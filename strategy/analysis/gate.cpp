// The answers of the native roads, and the hook that writes them out.
#include "gate.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessaro::analysis {

namespace {

bool g_explain = false;

}  // namespace

const char* gate_name(Gate g) noexcept
{
    switch (g) {
    case Gate::Native:
        return "native";
    case Gate::RoundReplaced:
        return "round replaced";
    case Gate::MoneyNotNative:
        return "money not native";
    case Gate::RangeReplaced:
        return "range replaced";
    case Gate::SimulatorReplaced:
        return "simulator replaced";
    case Gate::CountIsObject:
        return "count is an object";
    case Gate::Observed:
        return "observed";
    case Gate::NoStockGenerator:
        return "no stock generator";
    case Gate::RandomChanged:
        return "random changed";
    }
    return "unknown";
}

const char* generator_check_name(GeneratorCheck c) noexcept
{
    switch (c) {
    case GeneratorCheck::Stock:
        return "stock generator";
    case GeneratorCheck::NotAModule:
        return "random is not a module";
    case GeneratorCheck::NamespaceKeys:
        return "random's namespace has keys that are not str";
    case GeneratorCheck::NotTheStockRandint:
        return "randint is not the stock generator's";
    case GeneratorCheck::MethodsReplaced:
        return "the generator's methods are replaced";
    case GeneratorCheck::LayoutUnknown:
        return "the generator's state is not laid out as mirrored";
    }
    return "unknown";
}

void read_explain_setting() noexcept
{
    const char* value = std::getenv("TESSARO_EXPLAIN");
    g_explain = value != nullptr && *value != '\0';
}

namespace {

void write(const char* what, const char* answer) noexcept
{
    if (g_explain) [[unlikely]] {
        std::fprintf(stderr, "Tessaro: %s: %s\n", what, answer);
        std::fflush(stderr);
    }
}

}  // namespace

void explain(const char* callable, Gate g) noexcept { write(callable, gate_name(g)); }

}  // namespace tessaro::analysis

namespace tessaro::analysis {

void explain_load(GeneratorCheck c) noexcept { write("load", generator_check_name(c)); }

}  // namespace tessaro::analysis
