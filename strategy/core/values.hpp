// The live kernel's values on Python objects (engine/live_kernel.hpp): every
// operation is the interpreter's own, and `fibo` is looked up by name in the
// module namespace at each use, so that the kernel's order of operations is
// the order of the Python calls.
#pragma once

#include "engine/live_kernel.hpp"
#include "strategy/core/wheel.hpp"
#include "strategy/shell/tessaro.hpp"

#include <array>
#include <cstddef>

namespace tessaro::wheel {

/// The operations; the amounts (base_unit() and the others) and the table's
/// maximum come from the policy that derives from these.
struct PyOps {
    static Owned integer(int n) { return number(n); }
    /// fibo(counter), `fibo` looked up now.
    static Owned fibo(Borrowed counter) { return capi::call(lookup(constants().fibo), counter); }
    static Owned add(Borrowed a, Borrowed b) { return capi::add(a, b); }
    static Owned sub(Borrowed a, Borrowed b) { return capi::sub(a, b); }
    static Owned mul(Borrowed a, Borrowed b) { return capi::mul(a, b); }
    static Owned truediv(Borrowed a, Borrowed b) { return capi::truediv(a, b); }
    static Owned round2(Borrowed x) { return tessaro::round2(x); }
    static bool ge(Borrowed a, Borrowed b) { return capi::ge(a, b); }
    static bool lt(Borrowed a, Borrowed b) { return capi::lt(a, b); }
    static bool le(Borrowed a, Borrowed b) { return capi::le(a, b); }
    static bool gt(Borrowed a, Borrowed b) { return capi::gt(a, b); }
    static bool ne(Borrowed a, Borrowed b) { return capi::ne(a, b); }
    template <std::size_t N>
    static bool in(Borrowed value, const std::array<int, N>& numbers)
    {
        return in_list(value, numbers);
    }
    /// section == "tier", "orphelins" or "voisins"
    static bool is(Borrowed section, rules::Section s)
    {
        const Constants& c = constants();
        return capi::eq(section, s == rules::kTier        ? c.tier
                                 : s == rules::kOrphelins ? c.orphelins
                                                          : c.voisins);
    }
};

}  // namespace tessaro::wheel
