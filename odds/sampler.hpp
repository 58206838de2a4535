// The live strategy sampled, for a setting whose chain is too large to
// solve: many runs of the live kernel's rules on a table as the exact chain
// assumes it (every pass places and settles its bet, a fixed table maximum),
// on threads of their own. Run k draws its numbers from a stream of its own
// made from the seed and k, and the tallies are integer counts, so that one
// seed gives one answer whatever the number of threads.
#pragma once

#include "odds/ends.hpp"
#include "odds/live.hpp"
#include "odds/solve.hpp"

#include "engine/money.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessaro::odds {

/// How many runs a sample holds: exactly `runs` when it is not 0; else, when
/// `precision` is not 0, runs until every label's interval reaches at most
/// that far on either side of its share; else as many as fit in `seconds`,
/// and at least kMinRuns.
struct SampleRequest {
    std::uint64_t runs = 0;
    double precision = 0.0;
    double seconds = 10.0;
    std::uint64_t seed = 0;
    unsigned threads = 1;
};

inline constexpr std::uint64_t kMinRuns = 100'000;
/// The narrowest precision asked for: past it a sample takes hours.
inline constexpr double kFinestPrecision = 1e-4;
/// The level of the intervals, and its two-sided normal quantile.
inline constexpr double kSampleLevel = 0.999;
inline constexpr double kSampleZ = 3.2905267314919255;

/// What the runs of a sample came to, as counts.
struct LiveSample {
    std::uint64_t runs = 0;
    std::array<std::uint64_t, kLabels> labels{};
    std::array<std::uint64_t, kStopReasons> reasons{};
    std::uint64_t spins = 0;
    double expected_balance = 0.0;
    std::vector<std::pair<Num, std::uint64_t>> balances;  // in increasing order
};

/// The Wilson score interval of `count` successes out of `runs`, at the
/// normal quantile z.
std::array<double, 2> wilson_interval(std::uint64_t count, std::uint64_t runs, double z);

/// Samples the live runs of `s`. Throws Unsolvable for a setting whose runs
/// the native money cannot follow (a value it cannot hold, a balance off
/// whole cents, a run that does not end), and what `poll` throws (it is
/// called on the calling thread every few milliseconds while the runs go
/// on; the threads are stopped and joined first).
LiveSample live_sample(const LiveSetting& s, const money::Rounder& round2, const SampleRequest& request,
                       Poll poll);

}  // namespace tessaro::odds
