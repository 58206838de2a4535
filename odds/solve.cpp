// The chain solver: Tarjan's components without recursion, then each
// component in the order a run meets them, so that the inflow of every
// state from outside its component is final when the component is solved.
#include "solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro::odds {

namespace {

constexpr std::uint32_t kUnvisited = std::numeric_limits<std::uint32_t>::max();

// Cycles up to this many states are factorised densely.
constexpr std::size_t kDense = 320;
// The norm-wise residual a solved cycle may leave, relative to its inflow.
constexpr double kResidual = 1e-12;
// The residual the refinement aims at, and how many rounds it takes at most.
constexpr double kRefined = 1e-15;
constexpr int kRefinements = 6;
// Krylov steps of one round at most; a round stops earlier on its own
// tolerance.
constexpr int kSteps = 200'000;
constexpr double kRoundTolerance = 1e-11;
// Edge visits between two polls (some milliseconds).
constexpr std::uint64_t kPollWork = std::uint64_t{1} << 22;

struct Frame {
    std::uint32_t v;
    std::uint32_t next_edge;
};

[[noreturn]] void never_ends()
{
    throw Unsolvable("a run of this setting can go on for ever: some state of it is never left");
}

/// Counts the work done and polls every kPollWork edge visits.
class Work {
public:
    explicit Work(Poll poll) noexcept : poll_(poll) {}
    void add(std::uint64_t visits)
    {
        done_ += visits;
        if (done_ - polled_ > kPollWork) {
            polled_ = done_;
            poll_();
        }
    }

private:
    Poll poll_;
    std::uint64_t done_ = 0, polled_ = 0;
};

/// One cycle of states renumbered 0..n-1: the moves among its states (no
/// self-loops), the probability that a move leaves each state, and the
/// inflow each gets from outside (final, since every state that leads into
/// the cycle was solved before it).
struct Cycle {
    std::vector<std::uint32_t> first{0}, to;
    std::vector<double> p, leave, inflow;
    bool has_exit = false;

    std::size_t size() const noexcept { return leave.size(); }
};

Cycle cycle_of(const Moves& c, const std::vector<double>& y, const std::uint32_t* members, std::size_t count,
               std::vector<std::uint32_t>& local)
{
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = static_cast<std::uint32_t>(i);
    }
    Cycle cy;
    cy.leave.reserve(count);
    cy.inflow.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = members[i];
        double leave = c.absorb[v];
        cy.has_exit = cy.has_exit || c.absorb[v] > 0.0;
        for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
            const Edge& edge = c.edges[e];
            if (edge.to == v) {
                continue;
            }
            leave += edge.p;
            if (local[edge.to] != kUnvisited) {
                cy.to.push_back(local[edge.to]);
                cy.p.push_back(edge.p);
            }
            else {
                cy.has_exit = cy.has_exit || edge.p > 0.0;
            }
        }
        if (!(leave > 0.0)) {
            never_ends();
        }
        cy.leave.push_back(leave);
        cy.inflow.push_back(y[v]);
        cy.first.push_back(static_cast<std::uint32_t>(cy.to.size()));
    }
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = kUnvisited;
    }
    return cy;
}

/// leave[i] y[i] - (the flow into i from the cycle's states) - inflow[i],
/// in extended precision.
std::vector<long double> residuals(const Cycle& cy, const std::vector<double>& y)
{
    std::vector<long double> r(cy.size());
    for (std::size_t i = 0; i < cy.size(); ++i) {
        r[i] = static_cast<long double>(cy.leave[i]) * y[i] - cy.inflow[i];
    }
    for (std::size_t u = 0; u < cy.size(); ++u) {
        for (std::uint32_t e = cy.first[u]; e < cy.first[u + 1]; ++e) {
            r[cy.to[e]] -= static_cast<long double>(cy.p[e]) * y[u];
        }
    }
    return r;
}

/// A small cycle: Gaussian elimination with partial pivoting, then two
/// rounds of refinement on residuals in extended precision.
std::vector<double> dense_solve(const Cycle& cy)
{
    const std::size_t n = cy.size();
    std::vector<double> m(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        m[i * n + i] = cy.leave[i];
    }
    for (std::size_t u = 0; u < n; ++u) {
        for (std::uint32_t e = cy.first[u]; e < cy.first[u + 1]; ++e) {
            m[cy.to[e] * n + u] -= cy.p[e];
        }
    }
    std::vector<std::size_t> pivot(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t best = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            if (std::fabs(m[i * n + k]) > std::fabs(m[best * n + k])) {
                best = i;
            }
        }
        pivot[k] = best;
        if (best != k) {
            std::swap_ranges(m.begin() + k * n, m.begin() + (k + 1) * n, m.begin() + best * n);
        }
        const double d = m[k * n + k];
        if (!(d != 0.0)) {
            never_ends();
        }
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = m[i * n + k] / d;
            m[i * n + k] = f;
            if (f != 0.0) {
                for (std::size_t j = k + 1; j < n; ++j) {
                    m[i * n + j] -= f * m[k * n + j];
                }
            }
        }
    }
    auto substitute = [&](std::vector<double> x) {
        for (std::size_t k = 0; k < n; ++k) {
            std::swap(x[k], x[pivot[k]]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                x[i] -= m[i * n + j] * x[j];
            }
        }
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = i + 1; j < n; ++j) {
                x[i] -= m[i * n + j] * x[j];
            }
            x[i] /= m[i * n + i];
        }
        return x;
    };
    std::vector<double> y = substitute(cy.inflow);
    for (int round = 0; round < 2; ++round) {
        const std::vector<long double> r = residuals(cy, y);
        std::vector<double> minus(n);
        for (std::size_t i = 0; i < n; ++i) {
            minus[i] = static_cast<double>(-r[i]);
        }
        const std::vector<double> d = substitute(minus);
        for (std::size_t i = 0; i < n; ++i) {
            y[i] += d[i];
        }
    }
    return y;
}

/// A large cycle reduced to its hubs. The other states form no cycle among
/// themselves, so given the occupancy of the hubs one pass in topological
/// order gives theirs and the flow back into the hubs: the operator of the
/// reduced system costs one walk over the cycle's moves.
class Reduced {
public:
    Reduced(const Cycle& cy, const Moves& c, const std::uint32_t* members, Work& work)
        : cy_(cy), work_(work), hub_index_(cy.size(), kUnvisited)
    {
        const std::size_t n = cy.size();
        std::vector<std::uint8_t> is_hub(n);
        for (std::size_t i = 0; i < n; ++i) {
            is_hub[i] = c.hub.empty() ? 1 : c.hub[members[i]];
        }
        // Kahn's order of the other states; those on a cycle among
        // themselves (or after one) are taken as hubs too.
        std::vector<std::uint32_t> indegree(n, 0);
        for (std::size_t u = 0; u < n; ++u) {
            if (!is_hub[u]) {
                for (std::uint32_t e = cy.first[u]; e < cy.first[u + 1]; ++e) {
                    indegree[cy.to[e]] += is_hub[cy.to[e]] ? 0 : 1;
                }
            }
        }
        for (std::size_t u = 0; u < n; ++u) {
            if (!is_hub[u] && indegree[u] == 0) {
                order_.push_back(static_cast<std::uint32_t>(u));
            }
        }
        for (std::size_t k = 0; k < order_.size(); ++k) {
            const std::uint32_t u = order_[k];
            for (std::uint32_t e = cy.first[u]; e < cy.first[u + 1]; ++e) {
                const std::uint32_t w = cy.to[e];
                if (!is_hub[w] && --indegree[w] == 0) {
                    order_.push_back(w);
                }
            }
        }
        std::vector<std::uint8_t> ordered(n, 0);
        for (std::uint32_t u : order_) {
            ordered[u] = 1;
        }
        for (std::size_t u = 0; u < n; ++u) {
            if (!ordered[u]) {
                hub_index_[u] = static_cast<std::uint32_t>(hubs_.size());
                hubs_.push_back(static_cast<std::uint32_t>(u));
            }
        }
        flow_.assign(n, 0.0);
    }

    std::size_t size() const noexcept { return hubs_.size(); }

    /// The flow into each hub when the hubs are left `departures[h]` times
    /// and the other states get `outside` from outside the cycle (or
    /// nothing); `flow_` then holds the occupancy of the other states.
    void flow_into_hubs(const std::vector<double>& departures, bool outside, std::vector<double>& into)
    {
        into.assign(hubs_.size(), 0.0);
        for (std::uint32_t u : order_) {
            flow_[u] = outside ? cy_.inflow[u] : 0.0;
        }
        std::uint64_t visits = 0;
        auto send = [&](std::uint32_t u, double amount) {
            if (amount == 0.0) {
                return;
            }
            for (std::uint32_t e = cy_.first[u]; e < cy_.first[u + 1]; ++e) {
                const std::uint32_t w = cy_.to[e];
                const double f = amount * cy_.p[e];
                if (hub_index_[w] != kUnvisited) {
                    into[hub_index_[w]] += f;
                }
                else {
                    flow_[w] += f;
                }
            }
            visits += cy_.first[u + 1] - cy_.first[u];
        };
        for (std::size_t h = 0; h < hubs_.size(); ++h) {
            send(hubs_[h], departures[h] / cy_.leave[hubs_[h]]);
        }
        for (std::uint32_t u : order_) {
            flow_[u] /= cy_.leave[u];
            send(u, flow_[u]);
        }
        work_.add(visits + cy_.size());
    }

    /// B d = d - (flow into the hubs from departures d): the reduced system
    /// in departures, which scales every hub's equation to its own leave.
    void apply(const std::vector<double>& d, std::vector<double>& out)
    {
        flow_into_hubs(d, false, scratch_);
        out.resize(d.size());
        for (std::size_t h = 0; h < d.size(); ++h) {
            out[h] = d[h] - scratch_[h];
        }
    }

    std::vector<double> solve()
    {
        std::vector<double> rhs;
        flow_into_hubs(std::vector<double>(hubs_.size(), 0.0), true, rhs);
        for (std::size_t h = 0; h < hubs_.size(); ++h) {
            rhs[h] += cy_.inflow[hubs_[h]];
        }
        const double scale = norm(rhs);
        std::vector<double> d(hubs_.size(), 0.0), r = rhs, bd;
        for (int round = 0; round < kRefinements && norm(r) > kRefined * scale; ++round) {
            const std::vector<double> step = bicgstab(r);
            for (std::size_t h = 0; h < d.size(); ++h) {
                d[h] += step[h];
            }
            apply(d, bd);
            for (std::size_t h = 0; h < d.size(); ++h) {
                r[h] = rhs[h] - bd[h];
            }
        }
        // The occupancy of every state of the cycle.
        std::vector<double> y(cy_.size(), 0.0), into;
        flow_into_hubs(d, true, into);
        for (std::uint32_t u : order_) {
            y[u] = flow_[u];
        }
        for (std::size_t h = 0; h < hubs_.size(); ++h) {
            y[hubs_[h]] = d[h] / cy_.leave[hubs_[h]];
        }
        return y;
    }

private:
    static double dot(const std::vector<double>& a, const std::vector<double>& b) noexcept
    {
        double s = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            s += a[i] * b[i];
        }
        return s;
    }
    static double norm(const std::vector<double>& a) noexcept { return std::sqrt(dot(a, a)); }

    /// BiCGSTAB for B x = b from x = 0, to kRoundTolerance relative to b;
    /// a breakdown restarts it from where it stands.
    std::vector<double> bicgstab(const std::vector<double>& b)
    {
        const std::size_t n = b.size();
        const double target = kRoundTolerance * norm(b);
        std::vector<double> x(n, 0.0), r = b, shadow = b, p(n, 0.0), v(n, 0.0), s(n), t(n);
        double rho = 1.0, alpha = 1.0, omega = 1.0;
        for (int step = 0; step < kSteps && norm(r) > target; ++step) {
            const double rho_next = dot(shadow, r);
            if (!(std::fabs(rho_next) > 1e-300) || !(std::fabs(omega) > 0.0)) {
                shadow = r;
                std::fill(p.begin(), p.end(), 0.0);
                std::fill(v.begin(), v.end(), 0.0);
                rho = alpha = omega = 1.0;
                continue;
            }
            const double beta = (rho_next / rho) * (alpha / omega);
            rho = rho_next;
            for (std::size_t i = 0; i < n; ++i) {
                p[i] = r[i] + beta * (p[i] - omega * v[i]);
            }
            apply(p, v);
            const double sv = dot(shadow, v);
            if (!(std::fabs(sv) > 0.0)) {
                rho = 0.0;  // restart on the next step
                omega = 0.0;
                continue;
            }
            alpha = rho / sv;
            for (std::size_t i = 0; i < n; ++i) {
                s[i] = r[i] - alpha * v[i];
            }
            if (norm(s) <= target) {
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] += alpha * p[i];
                }
                break;
            }
            apply(s, t);
            const double tt = dot(t, t);
            omega = tt > 0.0 ? dot(t, s) / tt : 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                x[i] += alpha * p[i] + omega * s[i];
                r[i] = s[i] - omega * t[i];
            }
        }
        return x;
    }

    const Cycle& cy_;
    Work& work_;
    std::vector<std::uint32_t> hub_index_, hubs_, order_;
    std::vector<double> flow_, scratch_;
};

/// Solves one cycle of states and passes its flow on to the states it leads
/// to outside it.
void solve_cycle(const Moves& c, std::vector<double>& y, const std::uint32_t* members, std::size_t count,
                 std::vector<std::uint32_t>& local, Work& work)
{
    const Cycle cy = cycle_of(c, y, members, count, local);
    if (!cy.has_exit) {
        never_ends();
    }
    double inflow = 0.0;
    for (double f : cy.inflow) {
        inflow = std::max(inflow, f);
    }
    std::vector<double> sol(count, 0.0);
    if (inflow > 0.0) {
        if (count <= kDense) {
            sol = dense_solve(cy);
        }
        else {
            sol = Reduced(cy, c, members, work).solve();
        }
        for (double& v : sol) {
            v = std::max(v, 0.0);  // a state the run reaches with no mass at all
        }
        const std::vector<long double> r = residuals(cy, sol);
        long double worst = 0.0L, scale = 0.0L;
        for (std::size_t i = 0; i < count; ++i) {
            worst = std::max(worst, std::fabs(r[i]));
            scale = std::max(scale, static_cast<long double>(cy.leave[i]) * sol[i]);
        }
        if (!(worst <= kResidual * scale)) {
            throw Unsolvable("a cycle of states of this setting did not settle");
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        y[members[i]] = sol[i];
    }
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = static_cast<std::uint32_t>(i);
    }
    std::uint64_t visits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = members[i];
        for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
            if (local[c.edges[e].to] == kUnvisited) {
                y[c.edges[e].to] += sol[i] * c.edges[e].p;
            }
        }
        visits += c.first[v + 1] - c.first[v];
    }
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = kUnvisited;
    }
    work.add(visits);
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

std::vector<double> occupancy(const Moves& c, Poll poll)
{
    // Before a state's component is solved y holds its inflow, after it its
    // occupancy.
    std::vector<double> y(c.size(), 0.0);
    if (c.size() == 0) {
        return y;
    }
    y[0] = 1.0;
    const Components parts = components(c.first, c.edges);
    std::vector<std::uint32_t> local(c.size(), kUnvisited);
    Work work(poll);
    // Tarjan's order lists a component after those it leads to, and every
    // state was found from state 0, whose component comes last.
    for (std::size_t k = parts.start.size() - 1; k-- > 0;) {
        const std::uint32_t* members = parts.order.data() + parts.start[k];
        const std::size_t count = parts.start[k + 1] - parts.start[k];
        if (count > 1) {
            solve_cycle(c, y, members, count, local, work);
            continue;
        }
        const std::uint32_t v = members[0];
        double leave = c.absorb[v];
        for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
            leave += c.edges[e].to == v ? 0.0 : c.edges[e].p;
        }
        if (!(leave > 0.0)) {
            never_ends();
        }
        y[v] /= leave;
        for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
            if (c.edges[e].to != v) {
                y[c.edges[e].to] += y[v] * c.edges[e].p;
            }
        }
        work.add(c.first[v + 1] - c.first[v] + 1);
    }
    return y;
}

}  // namespace tessaro::odds
