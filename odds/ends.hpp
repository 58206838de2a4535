// How the runs of a setting end: the law of the final balance and of the
// loop test that stopped the run, summed from the mass that leaves the
// chain at each state.
#pragma once

#include "odds/solve.hpp"

#include "engine/money.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::odds {

using money::Num;

/// One final balance and the probability that a run ends with it.
struct FinalBalance {
    Num balance;
    double p;
};

/// Why a run stopped, in the order its loop tests it: the goal, the loss
/// margin (the floor, offline), the table maximum (the 44th miss in a row,
/// offline).
enum StopReason : std::uint8_t { kGoal, kMargin, kLimit, kStopReasons };

struct EndLaw {
    std::vector<FinalBalance> balances;  // in increasing order, equal amounts summed once
    std::array<double, kStopReasons> reasons{};
};

/// The states at which runs end, each with the balance it ends with and why.
class Endings {
public:
    void add(std::uint32_t state, Num balance, StopReason why) { ends_.push_back({balance, state, why}); }

    /// The law from the occupancy: a state's mass that leaves the chain is
    /// its occupancy times its probability of ending the run.
    EndLaw law(const Moves& chain, const std::vector<double>& visits) const
    {
        struct Mass {
            double value;
            bool is_int;
            Num balance;
            long double p;
        };
        std::vector<Mass> masses;
        masses.reserve(ends_.size());
        std::array<long double, kStopReasons> reasons{};
        for (const End& e : ends_) {
            const long double p = static_cast<long double>(visits[e.state]) * chain.absorb[e.state];
            if (p > 0.0L) {
                masses.push_back({e.balance.as_double(), e.balance.is_int, e.balance, p});
                reasons[e.why] += p;
            }
        }
        // Equal amounts are one key of a Python dict (100 == 100.0): the
        // exact comparison of int and float decides, as the interpreter's.
        // A nan (a run whose arithmetic met inf - inf) equals nothing, so it
        // is placed last and its runs are summed as one key: the sort needs
        // an order, and a group that its first member does not join would
        // never end.
        std::sort(masses.begin(), masses.end(), [](const Mass& a, const Mass& b) {
            const bool a_nan = std::isnan(a.value);
            const bool b_nan = std::isnan(b.value);
            if (a_nan || b_nan) {
                return !a_nan;
            }
            return money::lt(a.balance, b.balance) ||
                   (money::eq(a.balance, b.balance) && a.is_int < b.is_int);
        });
        auto same_key = [](const Mass& a, const Mass& b) {
            return money::eq(a.balance, b.balance) || (std::isnan(a.value) && std::isnan(b.value));
        };
        EndLaw law;
        for (std::size_t i = 0; i < masses.size();) {
            long double p = masses[i].p;
            std::size_t j = i + 1;
            for (; j < masses.size() && same_key(masses[j], masses[i]); ++j) {
                p += masses[j].p;
            }
            law.balances.push_back({masses[i].balance, static_cast<double>(p)});
            i = j;
        }
        for (std::size_t k = 0; k < kStopReasons; ++k) {
            law.reasons[k] = static_cast<double>(reasons[k]);
        }
        return law;
    }

private:
    struct End {
        Num balance;
        std::uint32_t state;
        StopReason why;
    };
    std::vector<End> ends_;
};

}  // namespace tessaro::odds
