// fibo(n): the number of base units a position carries at progression step n.
#include "strategy/analysis/gate.hpp"
#include "strategy/shell/tessaro.hpp"

#include <cstdint>

namespace tessaro {

namespace {

/// `a, b = b, a + b`, the `i`-th time; long runs stay interruptible.
void advance(Owned& a, Owned& b, std::uint64_t i)
{
    Owned sum = capi::add(a, b);
    a = std::move(b);
    b = std::move(sum);
    if (i % 4096 == 0) {
        capi::check_signals();
    }
}

/// Every other n, following the Python rule step by step:
///     if n <= 0: return None
///     if n == 1 or n == 2: return 1
///     a = b = 1
///     for _ in range(3, n + 1): a, b = b, a + b
///     return b
Owned fibo_general(Borrowed n)
{
    const Constants& c = constants();
    if (capi::le(n, c.int0)) {
        return capi::none();
    }
    if (capi::eq(n, c.int1) || capi::eq(n, c.int2)) {
        return Owned::ref(c.int1);
    }
    Owned a = Owned::ref(c.int1);
    Owned b = Owned::ref(c.int1);
    Owned steps = capi::iter(capi::call(builtins().range, c.int3, capi::add(n, c.int1)));
    for (std::uint64_t i = 1; Owned step = capi::next(steps); ++i) {
        advance(a, b, i);
    }
    return b;
}

/// An exact int n: the same values, in machine words while they fit.
Owned fibo_int(long long n)
{
    if (n <= 0) {
        return capi::none();
    }
    std::uint64_t a = 1, b = 1;
    long long i = 3;
    for (; i <= n && i <= 93; ++i) {  // fib(93) is the last that fits 64 bits
        std::uint64_t sum = a + b;
        a = b;
        b = sum;
    }
    if (i > n) {
        return Owned::steal(PyLong_FromUnsignedLongLong(b));
    }
    Owned pa = Owned::steal(PyLong_FromUnsignedLongLong(a));
    Owned pb = Owned::steal(PyLong_FromUnsignedLongLong(b));
    for (; i <= n; ++i) {
        advance(pa, pb, static_cast<std::uint64_t>(i));
    }
    return pb;
}

}  // namespace

Owned fibo(Borrowed n)
{
    if (const analysis::Permit<long long> words = analysis::fibo_call(n)) {
        return fibo_int(*words);
    }
    return fibo_general(n);
}

}  // namespace tessaro
