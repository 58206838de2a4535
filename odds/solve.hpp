// The occupancy of a finite absorbing Markov chain: how often a run that
// starts in state 0 visits each state. Strongly connected components are
// solved in the order a run meets them, each acyclic state directly, each
// small cycle of states by a dense factorisation and each large one on its
// hub states (those whose removal leaves the rest acyclic) by a Krylov
// method with refinement and a residual check. Every mean of the run and
// the law of its end follow from the occupancy as sums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessaro::odds {

/// One move of the chain from a state to another transient state, packed
/// in 12 bytes: a large chain holds several moves a state.
struct [[gnu::packed]] Edge {
    std::uint32_t to;
    double p;
};

/// The moves of a chain. The probability of leaving s is summed from its
/// parts (absorb[s] and the edges to other states), not taken as 1 minus its
/// self-loops, so that a state that is seldom left keeps its precision. The
/// edges of state s are edges[first[s]] to edges[first[s + 1]]. A hub is a
/// state that the chain's own structure returns to (a live run's states at
/// counter 1): the other states of a cycle should form no cycle among
/// themselves; where they do the solver takes more hubs.
struct Moves {
    std::vector<std::uint32_t> first{0};
    std::vector<Edge> edges;
    std::vector<double> absorb;  // the probability that a move of s ends the run
    std::vector<std::uint8_t> hub;
    // Where each state lies on the axis the chain drifts along (a live run's
    // balance) and its kind (the section bet on next), or empty: a large
    // cycle whose hubs have them is also solved on a coarse grid of that
    // axis, since its moves are nearly the same from every point of it.
    std::vector<float> level;
    std::vector<std::uint8_t> kind;
    // The states in an order for the solve, or empty: the hubs first, then
    // the others, each after its sources among them. A chain solved whole
    // takes it instead of sorting its states (when it is such an order).
    std::vector<std::uint32_t> layout;

    std::size_t size() const noexcept { return absorb.size(); }
};

/// A chain with N quantities a state: b[s] holds what one visit of s adds
/// to each (its ends and the rewards on its way).
template <std::size_t N>
struct Chain : Moves {
    std::vector<std::array<double, N>> b;

    /// Closes the edge list of the state last added.
    void close_state(const std::array<double, N>& values, double ends, bool is_hub = true)
    {
        b.push_back(values);
        absorb.push_back(ends);
        hub.push_back(is_hub ? 1 : 0);
        first.push_back(static_cast<std::uint32_t>(edges.size()));
    }
};

/// The setting has no answer the solver can give (a run that never ends, a
/// cycle that does not settle); the text says why.
struct Unsolvable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The chain of a setting would pass the state budget of `budget` states;
/// `estimate` is the count that refused it before its states were built (0:
/// the exploration passed the budget); a double, since a setting can be
/// estimated at more states than 64 bits count.
struct TooLarge {
    std::uint64_t budget;
    double estimate = 0.0;
};

/// The strongly connected components of the edge graph, each listed after
/// every component it leads to (Tarjan's order), as ranges of `order`.
struct Components {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> start;  // component c is order[start[c]..start[c+1])
};
Components components(const std::vector<std::uint32_t>& first, const std::vector<Edge>& edges);

/// Called now and then during a long exploration or solve (every few
/// milliseconds); it may throw to abandon the work (an interrupt).
using Poll = void (*)();

/// The expected number of visits of each state by a run from state 0.
std::vector<double> occupancy(const Moves& chain, Poll poll);

/// The same, for a chain whose moves (first and edges) are not read
/// afterwards: a large one gives their memory back during the solve.
std::vector<double> occupancy_dropping_moves(Moves& chain, Poll poll);

/// The same, component by component, whatever the chain's size: the way a
/// large chain with hubs is solved whole is checked against it.
std::vector<double> occupancy_by_components(const Moves& chain, Poll poll);

/// The means of the N quantities over a run: the sum of occupancy times b.
template <std::size_t N>
std::array<double, N> totals(const Chain<N>& chain, const std::vector<double>& visits)
{
    std::array<long double, N> acc{};
    for (std::size_t s = 0; s < chain.size(); ++s) {
        if (visits[s] != 0.0) {
            for (std::size_t k = 0; k < N; ++k) {
                acc[k] += static_cast<long double>(visits[s]) * chain.b[s][k];
            }
        }
    }
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        out[k] = static_cast<double>(acc[k]);
    }
    return out;
}

}  // namespace tessaro::odds
