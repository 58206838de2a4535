// The absorbing probabilities and expectations of a finite Markov chain:
// strongly connected components in dependency order, each acyclic state
// solved directly and each cycle of states by iteration to a fixed point,
// with a residual check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessaro::odds {

/// One move of the chain from a state to another transient state.
struct Edge {
    std::uint32_t to;
    double p;
};

/// A chain with N quantities a state: x = b + P x, where b[s] holds what
/// the moves of s into absorption (and the rewards on its way) contribute,
/// and the edges of s are its moves to other transient states. The
/// probability of leaving s is summed from its parts (absorb[s] and the
/// edges to other states), not taken as 1 minus its self-loops, so that a
/// state that is seldom left keeps its precision. The edges
/// of state s are edges[first[s]] to edges[first[s + 1]].
template <std::size_t N>
struct Chain {
    std::vector<std::uint32_t> first{0};
    std::vector<Edge> edges;
    std::vector<std::array<double, N>> b;
    std::vector<double> absorb;  // the probability that a move of s ends the run

    std::size_t size() const noexcept { return b.size(); }
    /// Closes the edge list of the state last added.
    void close_state(const std::array<double, N>& values, double ends)
    {
        b.push_back(values);
        absorb.push_back(ends);
        first.push_back(static_cast<std::uint32_t>(edges.size()));
    }
};

/// The setting has no answer the solver can give (a run that never ends, a
/// cycle that does not settle); the text says why.
struct Unsolvable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The chain of a setting would pass the state budget of `budget` states.
struct TooLarge {
    std::uint64_t budget;
};

/// The strongly connected components of the edge graph, each listed after
/// every component it leads to (Tarjan's order), as ranges of `order`.
struct Components {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> start;  // component c is order[start[c]..start[c+1])
};
Components components(const std::vector<std::uint32_t>& first, const std::vector<Edge>& edges);

/// Called now and then during a long exploration or solve; it may throw to
/// abandon the work (an interrupt: the module checks for signals).
using Poll = void (*)();

/// Solves x = b + P x for the values of every state.
template <std::size_t N>
std::vector<std::array<double, N>> solve(const Chain<N>& chain, Poll poll);

}  // namespace tessaro::odds
