// The chain solver: Tarjan's components without recursion, then each
// component in dependency order, so that every value it reads outside
// itself is final.
#include "solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro::odds {

namespace {

constexpr std::uint32_t kUnvisited = std::numeric_limits<std::uint32_t>::max();

// A cycle of states is swept until a sweep changes no value, or at most this
// many edge visits in all (a few seconds), then checked.
constexpr std::uint64_t kSweepWork = std::uint64_t{4} << 30;
// What the residual of a solved state may be, relative to its value.
constexpr double kResidual = 1e-11;
// Edge visits between two polls (some milliseconds).
constexpr std::uint64_t kPollWork = std::uint64_t{1} << 22;

struct Frame {
    std::uint32_t v;
    std::uint32_t next_edge;
};

template <std::size_t N>
using Values = std::vector<std::array<double, N>>;

/// b[v] + sum of p * x[w] over the edges of v to other states, and the
/// probability that a move leaves v (absorption and those edges).
template <std::size_t N>
std::array<double, N> inflow(const Chain<N>& c, const Values<N>& x, std::uint32_t v, double& leave)
{
    std::array<double, N> acc = c.b[v];
    leave = c.absorb[v];
    for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
        const Edge& edge = c.edges[e];
        if (edge.to == v) {
            continue;
        }
        leave += edge.p;
        for (std::size_t k = 0; k < N; ++k) {
            acc[k] += edge.p * x[edge.to][k];
        }
    }
    return acc;
}

/// The value of v given the values it reads; false when v cannot be left.
template <std::size_t N>
bool settle(const Chain<N>& c, Values<N>& x, std::uint32_t v)
{
    double leave = 0.0;
    const std::array<double, N> acc = inflow(c, x, v, leave);
    if (!(leave > 0.0)) {
        return false;
    }
    for (std::size_t k = 0; k < N; ++k) {
        x[v][k] = acc[k] / leave;
    }
    return true;
}

template <std::size_t N>
double residual(const Chain<N>& c, const Values<N>& x, std::uint32_t v)
{
    std::array<double, N> acc = c.b[v];
    for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
        for (std::size_t k = 0; k < N; ++k) {
            acc[k] += c.edges[e].p * x[c.edges[e].to][k];
        }
    }
    double worst = 0.0;
    for (std::size_t k = 0; k < N; ++k) {
        worst = std::max(worst, std::fabs(acc[k] - x[v][k]) / (1.0 + std::fabs(x[v][k])));
    }
    return worst;
}

[[noreturn]] void never_ends()
{
    throw Unsolvable("a run of this setting can go on for ever: some state of it is never left");
}

/// One cycle of states renumbered 0..n-1 in its sweep order, with what the
/// states outside it contribute folded into the right-hand side once (their
/// values are final), so that a sweep walks memory in order.
template <std::size_t N>
struct Cycle {
    std::vector<std::uint32_t> first{0}, column;
    std::vector<double> p, leave;
    std::vector<std::array<double, N>> rhs, y;
};

template <std::size_t N>
Cycle<N> cycle_of(const Chain<N>& c, const Values<N>& x, const std::uint32_t* members, std::size_t count,
                  std::vector<std::uint32_t>& local)
{
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = static_cast<std::uint32_t>(i);
    }
    Cycle<N> cy;
    cy.rhs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = members[i];
        std::array<double, N> rhs = c.b[v];
        double leave = c.absorb[v];
        for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
            const Edge& edge = c.edges[e];
            if (edge.to == v) {
                continue;
            }
            leave += edge.p;
            if (local[edge.to] != kUnvisited) {
                cy.column.push_back(local[edge.to]);
                cy.p.push_back(edge.p);
                continue;
            }
            for (std::size_t k = 0; k < N; ++k) {
                rhs[k] += edge.p * x[edge.to][k];
            }
        }
        if (!(leave > 0.0)) {
            never_ends();
        }
        cy.rhs.push_back(rhs);
        cy.leave.push_back(leave);
        cy.first.push_back(static_cast<std::uint32_t>(cy.column.size()));
    }
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = kUnvisited;
    }
    cy.y.assign(count, std::array<double, N>{});
    return cy;
}

/// Gauss-Seidel sweeps over one cycle of states until a sweep changes no
/// value, or the work allowance is spent (the residual check then decides).
template <std::size_t N>
void sweep(const Chain<N>& c, Values<N>& x, const std::uint32_t* members, std::size_t count,
           std::vector<std::uint32_t>& local, std::uint64_t& work, Poll poll)
{
    std::uint64_t polled = work;
    Cycle<N> cy = cycle_of(c, x, members, count, local);
    for (bool changed = true; changed && work <= kSweepWork;) {
        changed = false;
        for (std::size_t i = 0; i < count; ++i) {
            std::array<double, N> acc = cy.rhs[i];
            for (std::uint32_t e = cy.first[i]; e < cy.first[i + 1]; ++e) {
                const std::array<double, N>& to = cy.y[cy.column[e]];
                for (std::size_t k = 0; k < N; ++k) {
                    acc[k] += cy.p[e] * to[k];
                }
            }
            for (std::size_t k = 0; k < N; ++k) {
                acc[k] /= cy.leave[i];
            }
            changed = changed || acc != cy.y[i];
            cy.y[i] = acc;
        }
        work += cy.column.size() + count;
        if (work - polled > kPollWork) {
            poll();
            polled = work;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        x[members[i]] = cy.y[i];
    }
}

}  // namespace

Components components(const std::vector<std::uint32_t>& first, const std::vector<Edge>& edges)
{
    const std::uint32_t n = static_cast<std::uint32_t>(first.size() - 1);
    std::vector<std::uint32_t> index(n, kUnvisited), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<std::uint32_t> stack;
    std::vector<Frame> frames;
    Components out;
    out.order.reserve(n);
    out.start.push_back(0);
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
        frames.push_back({v, first[v]});
    };
    for (std::uint32_t root = 0; root < n; ++root) {
        if (index[root] != kUnvisited) {
            continue;
        }
        visit(root);
        while (!frames.empty()) {
            Frame& f = frames.back();
            const std::uint32_t v = f.v;
            if (f.next_edge < first[v + 1]) {
                const std::uint32_t w = edges[f.next_edge++].to;
                if (index[w] == kUnvisited) {
                    visit(w);  // invalidates f
                }
                else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) {
                low[frames.back().v] = std::min(low[frames.back().v], low[v]);
            }
            if (low[v] == index[v]) {
                std::uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    out.order.push_back(w);
                } while (w != v);
                out.start.push_back(static_cast<std::uint32_t>(out.order.size()));
            }
        }
    }
    return out;
}

template <std::size_t N>
Values<N> solve(const Chain<N>& chain, Poll poll)
{
    Values<N> x(chain.size(), std::array<double, N>{});
    const Components parts = components(chain.first, chain.edges);
    std::uint64_t work = 0;
    std::vector<std::uint32_t> local(chain.size(), kUnvisited);
    for (std::size_t c = 0; c + 1 < parts.start.size(); ++c) {
        const std::uint32_t* members = parts.order.data() + parts.start[c];
        const std::size_t count = parts.start[c + 1] - parts.start[c];
        if (count == 1) {
            if (!settle(chain, x, members[0])) {
                never_ends();
            }
            continue;
        }
        sweep(chain, x, members, count, local, work, poll);
        for (std::size_t i = 0; i < count; ++i) {
            if (!(residual(chain, x, members[i]) <= kResidual)) {
                throw Unsolvable("a cycle of states of this setting did not settle");
            }
        }
    }
    return x;
}

template Values<3> solve(const Chain<3>&, Poll);
template Values<6> solve(const Chain<6>&, Poll);

}  // namespace tessaro::odds
