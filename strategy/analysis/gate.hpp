// Why a call of the offline analysis took the native road or the literal
// one: a permission, or the one named reason that refused it. Every native
// road asks its questions in one order and reports the first "no"; the
// answer of the last call can be written out for the tests (TESSARO_EXPLAIN,
// read once at load), which then see why a call went the way it did instead
// of counting the calls it made.
#pragma once

#include <cstdint>

namespace tessaro::analysis {

enum class Gate : std::uint8_t {
    Native,             // permitted: the runs were played natively
    RoundReplaced,      // the `round` fetched at load is not the interpreter's own
    MoneyNotNative,     // an amount is no exact float nor an exact int of a safe size
    RangeReplaced,      // the builtin `range` is not the interpreter's own
    SimulatorReplaced,  // Tessaro_Simulator is not this module's own, or looking it up may run Python code
    CountIsObject,      // a run's comparison gave no plain bool: the count is a Python object
    Observed,           // a profile or trace function or a monitoring tool would see the skipped calls
    NoStockGenerator,   // the load found no stock generator to mirror
    RandomChanged,      // `random`, or what a draw goes through, is not what the load found
};

/// The reason's name, as the hook writes it.
const char* gate_name(Gate g) noexcept;

/// What the load found of the `random` module it imported: the stock
/// generator, checked to be mirrored exactly, or the first check it failed.
enum class GeneratorCheck : std::uint8_t {
    Stock,               // mirrored: every draw of randint(0, 36) may be made natively
    NotAModule,          // `random` is no plain module
    NamespaceKeys,       // its namespace has a key that is not an exact str
    NotTheStockRandint,  // randint is not the bound method of the module's own generator
    MethodsReplaced,     // a method a draw goes through is not the module's own, or the instance hides one
    LayoutUnknown,       // the C generator's state is not laid out as the mirror reads it
};
const char* generator_check_name(GeneratorCheck c) noexcept;
/// The load's answer, written as "Tessaro: load: <answer>" under the hook.
void explain_load(GeneratorCheck c) noexcept;

/// Reads TESSARO_EXPLAIN once, at load: set and not empty, every call of the
/// simulator and the estimator writes "Tessaro: <callable>: <reason>" to the
/// process's standard error.
void read_explain_setting() noexcept;
/// The answer of one call of `callable`.
void explain(const char* callable, Gate g) noexcept;

}  // namespace tessaro::analysis
