// What the benchmark's floors share: the command line, the seeded generator
// state, the timing loop and the line they print.
//   FLOOR SEED BASE_UNIT BALANCE GOAL LOSS [REPETITIONS]
// A money value with '.' or 'e' is a float, else an int. Prints the number
// of successful runs, the generator's final index and a hash of its words,
// the spins of the estimate, the level, and the median and the least time of
// one estimate in microseconds.
#pragma once

#include "engine/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace floor_setup {

using tessaro::analysis::Num;

/// What one estimate of 1000 runs gives.
struct Outcome {
    int yes;
    std::uint64_t spins;
    tessaro::mt::State after;
};

inline Num parse(const char* text)
{
    if (std::strpbrk(text, ".eE") != nullptr) {
        return Num::of_float(std::strtod(text, nullptr));
    }
    return Num::of_int(std::strtoll(text, nullptr, 10));
}

inline double no_slow_round(double, void*)
{
    std::fprintf(stderr, "amount out of the floor's range\n");
    std::exit(2);
}

inline std::uint64_t fnv(const tessaro::mt::State& s)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (std::uint32_t w : s.words) {
        h = (h ^ w) * 1099511628211ULL;
    }
    return h;
}

inline void init_genrand(tessaro::mt::State& s, std::uint32_t seed)
{
    s.words[0] = seed;
    for (std::size_t i = 1; i < tessaro::mt::kWords; ++i) {
        const std::uint32_t prev = s.words[i - 1];
        s.words[i] =
            tessaro::mt::twister::INIT_MULTIPLIER * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    s.index = tessaro::mt::kWords;
}

/// seed(n) for a non-negative n: init_by_array with n's 32-bit words, lowest
/// first.
inline tessaro::mt::State seeded(const std::vector<std::uint32_t>& key)
{
    constexpr int n = tessaro::mt::kWords;
    tessaro::mt::State s;
    init_genrand(s, tessaro::mt::twister::INIT_BY_ARRAY_SEED);
    auto& w = s.words;
    int i = 1;
    std::size_t j = 0;
    for (std::size_t k = std::max<std::size_t>(n, key.size()); k > 0; --k) {
        const std::uint32_t prev = w[i - 1];
        w[i] = (w[i] ^ ((prev ^ (prev >> 30)) * tessaro::mt::twister::INIT_BY_ARRAY_MIX1)) + key[j] +
               static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= n) {
            w[0] = w[n - 1];
            i = 1;
        }
        if (j >= key.size()) {
            j = 0;
        }
    }
    for (int k = n - 1; k > 0; --k) {
        const std::uint32_t prev = w[i - 1];
        w[i] = (w[i] ^ ((prev ^ (prev >> 30)) * tessaro::mt::twister::INIT_BY_ARRAY_MIX2)) -
               static_cast<std::uint32_t>(i);
        ++i;
        if (i >= n) {
            w[0] = w[n - 1];
            i = 1;
        }
    }
    w[0] = tessaro::mt::twister::INIT_BY_ARRAY_FIRST;
    return s;
}

/// The floor's program: `estimate(tables, start, round2)` is one estimate
/// from the seeded state, timed with the finding of the tables, as the
/// module finds them at every estimate. `ready()` names the level the
/// floor's draws are made at, or is null when the floor cannot run here (it
/// then prints why).
template <class Estimate, class Ready>
int run(int argc, char** argv, Estimate&& estimate, Ready&& ready)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SEED BASE_UNIT BALANCE GOAL LOSS [REPETITIONS]\n", argv[0]);
        return 2;
    }
    if (!tessaro::mt::choose_level(std::getenv("TESSARO_SIMD"))) {
        std::fprintf(stderr, "TESSARO_SIMD: not a level this processor runs\n");
        return 2;
    }
    const char* level = ready();
    if (level == nullptr) {
        return 2;
    }
    const std::uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    std::vector<std::uint32_t> key{static_cast<std::uint32_t>(seed)};
    if (seed >> 32) {
        key.push_back(static_cast<std::uint32_t>(seed >> 32));
    }
    const tessaro::mt::State start = seeded(key);
    const tessaro::analysis::Money m{parse(argv[2]), parse(argv[3]), parse(argv[4]), parse(argv[5])};
    const int repetitions = argc > 6 ? std::atoi(argv[6]) : 21;
    const tessaro::money::Rounder round2(no_slow_round, nullptr);

    std::vector<double> times;
    Outcome last{};
    for (int r = -repetitions; r < repetitions; ++r) {  // the first half warms up
        const auto t0 = std::chrono::steady_clock::now();
        const auto t = tessaro::analysis::cached_tables(m, round2);
        last = estimate(*t, start, round2);
        const auto t1 = std::chrono::steady_clock::now();
        if (r >= 0) {
            times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("yes=%d index=%d hash=%llu spins=%llu level=%s median_us=%.3f best_us=%.3f\n", last.yes,
                last.after.index, static_cast<unsigned long long>(fnv(last.after)),
                static_cast<unsigned long long>(last.spins), level, times[times.size() / 2], times.front());
    return 0;
}

}  // namespace floor_setup
