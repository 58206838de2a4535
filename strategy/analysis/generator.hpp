// The stock generator behind `random.randint`, recognised by identity with
// the objects the `random` module held when the strategy module loaded, and
// its state read and written in the C object itself.
#pragma once

#include "analysis.hpp"
#include "mersenne.hpp"

#include <optional>

namespace tessaro::analysis {

/// random._inst when `random` in the namespace is the standard module and
/// randint(0, 36) on it runs the stock code down to the C getrandbits: then a
/// draw is getrandbits(6) until below 37, and nothing else happens.
struct StockGenerator {
    PyObject* inst = nullptr;  // kept alive by what the load remembered

    /// The state in the C object itself, which the mirror reads and writes
    /// in place: the 624 words and the read position.
    std::uint32_t* words() const noexcept;
    int& index() const noexcept;
};

/// Remembers the stock objects of the `random` module that the load has just
/// imported, after checking that they are the module's own code and that the
/// generator's state can be read in place; nothing is remembered (and no
/// run is ever played natively) when anything there is not stock.
void remember_stock_random(Borrowed module);

/// Whether the load found the stock generator and remembered it.
bool stock_generator_found() noexcept;

/// The stock generator, when the `random` of the namespace and everything a
/// draw goes through are still the objects remembered at load, and looking
/// them up runs no Python code; nothing otherwise.
std::optional<StockGenerator> stock_generator();

}  // namespace tessaro::analysis
