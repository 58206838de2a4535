// The stock generator behind `random.randint`, its state read and written in
// the C object itself. Only the gate makes one, where it found that the
// draws may be mirrored (gate.hpp).
#pragma once

#include "capi/refs.hpp"

#include <cstdint>

namespace tessaro::analysis {

/// random._inst when randint(0, 36) on it runs the stock code down to the C
/// getrandbits: then a draw is getrandbits(6) until below 37, and nothing
/// else happens.
struct StockGenerator {
    PyObject* inst = nullptr;  // kept alive by what the load kept

    /// The state in the C object itself, which the mirror reads and writes
    /// in place: the 624 words and the read position.
    std::uint32_t* words() const noexcept;
    int& index() const noexcept;
};

}  // namespace tessaro::analysis
