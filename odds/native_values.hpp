// The live kernel's native money as the odds follow it, the chain and the
// sampler alike: what it cannot follow is refused as Unsolvable, in the same
// words for both.
#pragma once

#include "odds/solve.hpp"

#include "engine/live_kernel.hpp"

namespace tessaro::odds {

/// What the chain and the sampler cannot follow on native money.
struct Refuse {
    [[noreturn]] static void too_many_losses()
    {
        throw Unsolvable("a run of this setting can lose more than 70 times in a row without ending");
    }
    [[noreturn]] static void inexact()
    {
        throw Unsolvable("a stake of this setting leaves the exact range of int amounts");
    }
};

using Values = live_kernel::NativeValues<Refuse>;

}  // namespace tessaro::odds
