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

void read_explain_setting() noexcept
{
    const char* value = std::getenv("TESSARO_EXPLAIN");
    g_explain = value != nullptr && *value != '\0';
}

void explain(const char* callable, Gate g) noexcept
{
    if (g_explain) [[unlikely]] {
        std::fprintf(stderr, "Tessaro: %s: %s\n", callable, gate_name(g));
        std::fflush(stderr);
    }
}

}  // namespace tessaro::analysis
