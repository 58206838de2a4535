// The stock generator behind `random.randint`, recognised, and its state read
// and written: in the C object itself where its layout has been seen to be
// the expected one, else through the generator's own getstate and setstate.
#pragma once

#include "analysis.hpp"
#include "mersenne.hpp"

#include <optional>

namespace tessaro::analysis {

/// random._inst when `random` in the namespace is the standard module and
/// randint(0, 36) on it runs the stock code down to the C getrandbits: then a
/// draw is getrandbits(6) until below 37, and nothing else happens.
struct StockGenerator {
    Owned inst;
    PyCFunction getrandbits = nullptr;  // the C method, called with the int 6
    Owned getstate, setstate;           // the C base type's own methods
    PyTypeObject* base = nullptr;       // the C generator type

    /// Whether the state is read and written in the C object itself (else
    /// through getstate() and setstate()).
    bool in_object() const;
    /// The words and the read position in the C object (in_object() only).
    std::uint32_t* object_words() const noexcept;
    int& object_index() const noexcept;
    /// One randint(0, 36) straight from the generator.
    int draw() const;
    /// The generator's state now, and the tuple it came as (left empty when
    /// it was read from the object itself).
    mt::State read(Owned& as_tuple) const;
    /// Sets the state; `loaded` (the tuple read) lends its words when they
    /// did not change.
    void write(const mt::State& s, Borrowed loaded, bool words_changed) const;
};

/// Looks `random` up in the namespace now (NameError when it is missing) and
/// recognises the stock generator; nothing when anything is not stock.
std::optional<StockGenerator> stock_generator();

}  // namespace tessaro::analysis
