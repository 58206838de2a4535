// The chain solver: Tarjan's components without recursion, then each
// component in the order a run meets them, so that the inflow of every
// state from outside its component is final when the component is solved.
#include "odds/solve.hpp"

#include <algorithm>
#include <bit>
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
// Krylov steps of one round at most, and the size of the Krylov space
// between restarts; a round stops earlier on its own tolerance.
constexpr int kSteps = 100'000;
constexpr std::size_t kKrylov = 64;
constexpr double kRoundTolerance = 1e-14;
// The preconditioner takes the paths between hubs through at most this many
// other states: for a live run the losing streaks of up to three spins, none
// of which loses money, so that these moves form no cycle. Measured on the
// largest live settings up to a million states: three takes 26 to 46 Krylov
// steps in the first round where the direct moves alone took 70 to 270, and
// four, whose moves form cycles, more.
constexpr int kShortDepth = 3;
// Cycles of at least this many hubs are also solved on a coarse grid of at
// most kCoarse windows, over at most kKinds kinds of hub.
constexpr std::size_t kCoarseFrom = 4096;
constexpr std::size_t kCoarse = 2048;
constexpr std::size_t kCoarseHubs = 32;  // hubs a window at least
constexpr std::uint8_t kKinds = 4;
// A Krylov cycle whose residual is below kStallBelow of where it began and
// gained less than half over the last kStall steps has stalled.
constexpr std::size_t kStall = 8;
constexpr double kStallBelow = 1e-12;
// Edge visits between two polls (some milliseconds).
constexpr std::uint64_t kPollWork = std::uint64_t{1} << 22;

struct Frame {
    std::uint32_t v;
    std::uint32_t next_edge;
    std::uint32_t low;  // the low-link of v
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

/// The inflow from outside a cycle, of the few of its states that get any.
struct Inflow {
    std::vector<std::uint32_t> at;  // their places, increasing
    std::vector<double> value;
};

/// A reader of the inflow from outside along increasing places from
/// `from`.
class InflowReader {
public:
    InflowReader(const Inflow& in, std::size_t from) noexcept
        : in_(in),
          k_(static_cast<std::size_t>(std::lower_bound(in.at.begin(), in.at.end(), from) - in.at.begin()))
    {
    }
    double operator()(std::size_t i) noexcept
    {
        if (k_ < in_.at.size() && in_.at[k_] == i) {
            return in_.value[k_++];
        }
        return 0.0;
    }

private:
    const Inflow& in_;
    std::size_t k_;
};

/// The probabilities of a layout's moves. A chain has few distinct ones (a
/// live run's are the numbers' shares of 37), so each is kept as a 16-bit
/// index into them: the walks, which are bound by memory, read 6 bytes a
/// move instead of 12, and the copy takes a sixth of the room. A chain with
/// more than 65,536 distinct values keeps them as they are.
class Probabilities {
public:
    void resize(std::size_t moves) { codes_.resize(moves); }

    void set(std::size_t at, double p)
    {
        if (!plain_.empty()) {
            plain_[at] = p;
            return;
        }
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(p);
        std::size_t slot = (bits * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits);
        while (slot_code_[slot] != kFree && table_[slot_code_[slot]] != p) {
            slot = (slot + 1) & (kSlots - 1);
        }
        if (slot_code_[slot] == kFree) {
            if (table_.size() == kCodes) {
                to_plain();
                plain_[at] = p;
                return;
            }
            slot_code_[slot] = static_cast<std::uint32_t>(table_.size());
            table_.push_back(p);
        }
        codes_[at] = static_cast<std::uint16_t>(slot_code_[slot]);
    }

    /// Every move is set: the lookup table goes.
    void done() { std::vector<std::uint32_t>().swap(slot_code_); }

    /// Calls f with an accessor of the probabilities, p[e] for move e.
    template <class F>
    decltype(auto) visit(F&& f) const
    {
        if (plain_.empty()) {
            return f(Coded{codes_.data(), table_.data()});
        }
        return f(Plain{plain_.data()});
    }

private:
    struct Coded {
        const std::uint16_t* code;
        const double* value;
        double operator[](std::size_t e) const noexcept { return value[code[e]]; }
    };
    struct Plain {
        const double* p;
        double operator[](std::size_t e) const noexcept { return p[e]; }
    };

    /// Past the codes' room: every probability as itself, those set so far
    /// from their codes (the others from code 0, until they are set).
    void to_plain()
    {
        plain_.resize(codes_.size());
        for (std::size_t e = 0; e < codes_.size(); ++e) {
            plain_[e] = table_[codes_[e]];
        }
        std::vector<std::uint16_t>().swap(codes_);
        std::vector<double>().swap(table_);
        std::vector<std::uint32_t>().swap(slot_code_);
    }

    static constexpr std::size_t kCodes = std::size_t{1} << 16;
    static constexpr int kSlotBits = 17;  // at most half full
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint16_t> codes_;
    std::vector<double> table_, plain_;
    std::vector<std::uint32_t> slot_code_ = std::vector<std::uint32_t>(kSlots, kFree);
};

/// The states of a cycle: members[i] is the chain's state i of the cycle,
/// or i itself when the cycle is the whole chain (no list of them is held).
struct Members {
    const std::uint32_t* at;
    std::uint32_t operator[](std::size_t i) const noexcept
    {
        return at != nullptr ? at[i] : static_cast<std::uint32_t>(i);
    }
};

/// A large cycle reduced to its hubs. The other states form no cycle among
/// themselves, so given how often the hubs are left one pass in topological
/// order gives the occupancy of the others and the flow back into the hubs:
/// the reduced system's operator costs one walk over the cycle's moves. The
/// cycle is renumbered for that walk, the hubs first and then the others in
/// topological order, so that the walk reads its moves in memory order.
class Reduced {
public:
    /// The cycle of `count` states `members` of `c`, with the inflow each
    /// gets from outside it in y (0 past its end); `local` is kUnvisited for
    /// every state, and is again afterwards. `layout`: the chain's layout,
    /// when the cycle is the whole chain, or empty. `drop`: c itself, when
    /// its moves (first and edges) go back as soon as they are laid out.
    Reduced(const Moves& c, const std::vector<double>& y, Members members, std::size_t count,
            std::vector<std::uint32_t>& local, Work& work, std::vector<std::uint32_t> layout = {},
            Moves* drop = nullptr)
        : work_(work)
    {
        const std::size_t n = count;
        for (std::size_t i = 0; i < n; ++i) {
            local[members[i]] = static_cast<std::uint32_t>(i);
        }
        std::vector<std::uint32_t> sequence;
        std::size_t moves = 0;
        if (!laid_out(c, std::move(layout), sequence)) {
            sequence = kahn_order(c, members, n, local, moves);
        }
        std::vector<std::uint32_t> place(n);
        std::size_t inner = 0;
        if (!count_moves(c, y, members, sequence, place, local, inner)) {
            // The chain's layout put a state before one of its sources:
            // Kahn's order, which cannot.
            for (std::size_t i = 0; i < n; ++i) {
                local[members[i]] = static_cast<std::uint32_t>(i);
            }
            sequence = kahn_order(c, members, n, local, moves);
            count_moves(c, y, members, sequence, place, local, inner);
        }
        for (std::size_t i = 0; i < n; ++i) {
            in_first_[i + 1] += in_first_[i];
        }
        original_ = std::move(sequence);
        // The short moves first: what they build beside the chain is given
        // back before the moves are laid out, so that the two are not held
        // at once. The deepest streaks whose moves still form no cycle: a
        // cycle among them would be cut at random, which costs more steps
        // than it saves.
        for (int depth = kShortDepth; !gather_short_moves(c, members, local, depth) && depth > 0; --depth) {
        }
        from_.resize(inner);
        in_p_.resize(inner);
        std::vector<std::uint32_t>& next = place;  // no longer needed as places
        std::copy(in_first_.begin(), in_first_.end() - 1, next.begin());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = members[original_[i]];
            for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
                const std::uint32_t w = local[c.edges[e].to];
                if (c.edges[e].to != v && w != kUnvisited) {
                    const std::uint32_t at = next[w]++;
                    from_[at] = static_cast<std::uint32_t>(i);
                    in_p_.set(at, c.edges[e].p);
                }
            }
        }
        in_p_.done();
        if (drop != nullptr) {
            // The coarse grid reads only the levels and kinds, and the
            // walks the layout's own copy of the moves.
            std::vector<std::uint32_t>().swap(drop->first);
            std::vector<Edge>().swap(drop->edges);
        }
        work_.add(3 * moves + n);
        flow_.assign(hubs_, 0.0);
        amount_.assign(n, 0.0);
        reset(local, members, n);
        build_coarse(c, members);
    }

    /// Lays the states out in `sequence`'s order (local and place: each
    /// state's place in it) and counts the moves into each: false when a
    /// state that is not a hub comes before one of its sources.
    bool count_moves(const Moves& c, const std::vector<double>& y, Members members,
                     const std::vector<std::uint32_t>& sequence, std::vector<std::uint32_t>& place,
                     std::vector<std::uint32_t>& local, std::size_t& inner)
    {
        const std::size_t n = sequence.size();
        for (std::size_t i = 0; i < n; ++i) {
            place[sequence[i]] = static_cast<std::uint32_t>(i);
        }
        // local: each state's place in the layout, while the moves are laid
        // out. They are kept by target only: every walk gathers each state's
        // inflow from its sources (no read-modify-write of a random state per
        // move), and the short moves are read from the chain's own.
        for (std::size_t u = 0; u < n; ++u) {
            local[members[u]] = place[u];
        }
        leave_.clear();
        inflow_ = {};
        ends_.clear();
        leave_.reserve(n);
        ends_.reserve(n);
        in_first_.assign(n + 1, 0);
        has_exit_ = false;
        inflow_max_ = 0.0;
        inner = 0;
        sinks_ = n;
        bool ordered = true;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = members[sequence[i]];
            double leave = c.absorb[v];
            bool ends = c.absorb[v] > 0.0, sink = true;
            for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
                const Edge& edge = c.edges[e];
                if (edge.to == v) {
                    continue;
                }
                leave += edge.p;
                const std::uint32_t w = local[edge.to];
                if (w != kUnvisited) {
                    ++in_first_[w + 1];
                    ++inner;
                    ordered = ordered && (w < hubs_ || w > i);
                    sink = false;
                }
                else {
                    ends = ends || edge.p > 0.0;
                }
            }
            has_exit_ = has_exit_ || ends;
            ends_.push_back(ends ? 1 : 0);
            sinks_ = sink ? std::min(sinks_, i) : n;
            if (!(leave > 0.0)) {
                reset(local, members, n);
                never_ends();
            }
            leave_.push_back(leave);
            const double in = v < y.size() ? y[v] : 0.0;
            if (in != 0.0) {
                inflow_.at.push_back(static_cast<std::uint32_t>(i));
                inflow_.value.push_back(in);
            }
            inflow_max_ = std::max(inflow_max_, in);
        }
        return ordered;
    }

    /// The chain's own layout when it is one of the whole chain that lists
    /// the hubs first (that the others follow their sources is
    /// checked as the moves are laid out).
    bool laid_out(const Moves& c, std::vector<std::uint32_t> layout, std::vector<std::uint32_t>& sequence)
    {
        const std::size_t n = layout.size();
        if (n == 0 || n != c.size() || c.hub.empty()) {
            return false;
        }
        std::size_t hubs = 0;
        while (hubs < n && c.hub[layout[hubs]]) {
            ++hubs;
        }
        for (std::size_t i = hubs; i < n; ++i) {
            if (c.hub[layout[i]]) {
                return false;
            }
        }
        hubs_ = hubs;
        sequence = std::move(layout);
        return true;
    }

    /// Kahn's order of the cycle's states that are not hubs, the hubs
    /// first; `moves` counts the moves inside the cycle.
    std::vector<std::uint32_t> kahn_order(const Moves& c, Members members, std::size_t n,
                                          const std::vector<std::uint32_t>& local, std::size_t& moves)
    {
        std::vector<std::uint8_t> is_hub(n);
        for (std::size_t i = 0; i < n; ++i) {
            is_hub[i] = c.hub.empty() ? 1 : c.hub[members[i]];
        }
        // Kahn's order of the other states; those on a cycle among
        // themselves (or after one) are taken as hubs too.
        std::vector<std::uint32_t> indegree(n, 0), order;
        for (std::size_t u = 0; u < n; ++u) {
            const std::uint32_t v = members[u];
            for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
                const std::uint32_t w = local[c.edges[e].to];
                if (w != kUnvisited && w != u) {
                    ++moves;
                    indegree[w] += is_hub[u] || is_hub[w] ? 0 : 1;
                }
            }
        }
        for (std::size_t u = 0; u < n; ++u) {
            if (!is_hub[u] && indegree[u] == 0) {
                order.push_back(static_cast<std::uint32_t>(u));
            }
        }
        // Layer by layer (a live run's counter), each layer along the level,
        // so that the walks read the sources of a layer's states from the
        // layer before it in nearly increasing order, not at random.
        // The sort keys are gathered once, each sort then reads them in
        // memory order.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        const auto by_level = [&](std::vector<std::uint32_t>::iterator from,
                                  std::vector<std::uint32_t>::iterator to) {
            keyed.clear();
            for (auto it = from; it != to; ++it) {
                const std::uint32_t v = members[*it];
                // A float's bits in an order that sorts as its value.
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(c.level[v]);
                const std::uint32_t sorted = bits & 0x80000000U ? ~bits : bits | 0x80000000U;
                keyed.push_back({std::uint64_t{sorted} << 8 | c.kind[v], *it});
            }
            std::sort(keyed.begin(), keyed.end());
            for (const auto& [key, u] : keyed) {
                *from++ = u;
            }
        };
        for (std::size_t begin = 0; begin < order.size();) {
            const std::size_t end = order.size();
            if (!c.level.empty()) {
                by_level(order.begin() + begin, order.begin() + end);
            }
            for (std::size_t k = begin; k < end; ++k) {
                const std::uint32_t v = members[order[k]];
                for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
                    const std::uint32_t w = local[c.edges[e].to];
                    if (w != kUnvisited && w != order[k] && !is_hub[w] && --indegree[w] == 0) {
                        order.push_back(w);
                    }
                }
            }
            begin = end;
        }
        std::vector<std::uint32_t>& place = indegree;  // no longer needed as counts
        std::fill(place.begin(), place.end(), kUnvisited);
        for (std::uint32_t u : order) {
            place[u] = 0;
        }
        std::vector<std::uint32_t> sequence;
        sequence.reserve(n);
        for (std::size_t u = 0; u < n; ++u) {
            if (place[u] == kUnvisited) {
                sequence.push_back(static_cast<std::uint32_t>(u));
            }
        }
        if (!c.level.empty()) {
            by_level(sequence.begin(), sequence.end());
        }
        hubs_ = sequence.size();
        sequence.insert(sequence.end(), order.begin(), order.end());
        return sequence;
    }

    /// The occupancy of every state of the cycle, in the cycle's numbering.
    std::vector<double> solve()
    {
        std::vector<double> d(hubs_, 0.0), r = residual(d);
        const double scale = norm(r);
        // Rounds until the residual is at the aim, or a round gains less
        // than half: then it is at the limit of the arithmetic.
        for (int round = 0; round < kRefinements && norm(r) > kRefined * scale; ++round) {
            const double before = norm(r);
            const std::vector<double> step =
                gmres(r, std::max(kRoundTolerance * before, 0.5 * kRefined * scale));
            for (std::size_t h = 0; h < hubs_; ++h) {
                d[h] += step[h];
            }
            r = residual(d);
            if (!(norm(r) < 0.5 * before)) {
                break;
            }
        }
        flow(d, true);
        std::vector<double>& x = amount_;  // the occupancy, in the layout's order
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = std::max(x[i], 0.0);  // a state the run reaches with no mass at all
        }
        check(x);
        release();
        std::vector<double> y(x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            y[original_[i]] = x[i];
        }
        return y;
    }

    bool has_exit() const noexcept { return has_exit_; }

    /// Whether a run from every state of the cycle can end: each state that
    /// ends a run, then each source of one that can, by the moves listed by
    /// target. A state that cannot is on a cycle the run never leaves.
    bool every_state_can_end() const
    {
        const std::size_t n = leave_.size();
        std::vector<std::uint8_t> can(n, 0);
        std::vector<std::uint32_t> queue;
        for (std::size_t i = 0; i < n; ++i) {
            if (ends_[i]) {
                can[i] = 1;
                queue.push_back(static_cast<std::uint32_t>(i));
            }
        }
        in_p_.visit([&](const auto& p) {
            for (std::size_t k = 0; k < queue.size(); ++k) {
                const std::uint32_t w = queue[k];
                for (std::uint32_t e = in_first_[w]; e < in_first_[w + 1]; ++e) {
                    const std::uint32_t u = from_[e];
                    if (!can[u] && p[e] > 0.0) {
                        can[u] = 1;
                        queue.push_back(u);
                    }
                }
            }
        });
        work_.add(from_.size() + n);
        return queue.size() == n;
    }
    double inflow() const noexcept { return inflow_max_; }

private:
    /// Once solved, only the occupancy and the layout's order are read:
    /// the rest goes back before the occupancy is copied out in the chain's
    /// order.
    void release() noexcept
    {
        std::vector<std::uint32_t>().swap(in_first_);
        std::vector<std::uint32_t>().swap(from_);
        in_p_ = Probabilities();
        std::vector<double>().swap(leave_);
        std::vector<double>().swap(flow_);
        std::vector<std::uint8_t>().swap(ends_);
        std::vector<std::uint32_t>().swap(short_order_);
        std::vector<std::uint32_t>().swap(short_in_first_);
        std::vector<std::uint32_t>().swap(short_from_);
        std::vector<float>().swap(short_in_m_);
        std::vector<double>().swap(short_keep_);
        std::vector<double>().swap(coarse_);
        std::vector<std::uint32_t>().swap(window_);
    }

    static void reset(std::vector<std::uint32_t>& local, Members members, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i) {
            local[members[i]] = kUnvisited;
        }
    }

    /// The norm-wise residual check of occupancy x, in extended precision.
    void check(const std::vector<double>& x)
    {
        const std::size_t n = x.size();
        long double worst = 0.0L, scale = 0.0L;
        InflowReader outside(inflow_, 0);
        in_p_.visit([&](const auto& p) {
            for (std::size_t i = 0; i < n; ++i) {
                long double r = static_cast<long double>(leave_[i]) * x[i] - outside(i);
                for (std::uint32_t e = in_first_[i]; e < in_first_[i + 1]; ++e) {
                    r -= static_cast<long double>(p[e]) * x[from_[e]];
                }
                worst = std::max(worst, std::fabs(r));
                scale = std::max(scale, static_cast<long double>(leave_[i]) * x[i]);
            }
        });
        work_.add(from_.size() + n);
        if (!(worst <= kResidual * scale)) {
            throw Unsolvable("a cycle of states of this setting did not settle");
        }
    }

    /// The hubs are left `departures[h]` times and the others get their
    /// inflow from outside the cycle (or nothing): afterwards amount_ holds
    /// the occupancy of each state and flow_ the flow into each hub.
    void flow(const std::vector<double>& departures, bool outside)
    {
        // amount_: the occupancy of each state, the hubs' first (each of
        // their sources may come later in the order), then the others in
        // their order, each after all its sources.
        const std::size_t n = amount_.size();
        for (std::size_t i = 0; i < hubs_; ++i) {
            amount_[i] = departures[i] / leave_[i];
        }
        InflowReader from_outside(inflow_, hubs_);
        // The states at the end of the layout that lead to no state of the
        // cycle (a live run's ends) pass no flow on: only the occupancy
        // asks for theirs.
        const std::size_t last = outside ? n : std::max(sinks_, hubs_);
        in_p_.visit([&](const auto& p) {
            for (std::size_t i = hubs_; i < last; ++i) {
                double in = outside ? from_outside(i) : 0.0;
                for (std::uint32_t e = in_first_[i]; e < in_first_[i + 1]; ++e) {
                    in += p[e] * amount_[from_[e]];
                }
                amount_[i] = in / leave_[i];
            }
            for (std::size_t i = 0; i < hubs_; ++i) {
                double in = 0.0;
                for (std::uint32_t e = in_first_[i]; e < in_first_[i + 1]; ++e) {
                    in += p[e] * amount_[from_[e]];
                }
                flow_[i] = in;
            }
        });
        work_.add(from_.size() + n);
    }

    /// The short moves of the reduced system: for each hub, the flow into
    /// every hub per departure from it along the paths through at most
    /// `depth` other states (for a live run: a win after a losing streak of
    /// at most `depth` spins), summed per target, and the hubs in Kahn's
    /// order of these moves. True when they form no cycle; else the moves
    /// that close a cycle are left out.
    bool gather_short_moves(const Moves& c, Members members, const std::vector<std::uint32_t>& at, int depth)
    {
        std::vector<double> acc(hubs_, 0.0), diagonal(hubs_, 0.0);
        std::vector<std::uint8_t> touched_flag(hubs_, 0);
        std::vector<std::uint32_t> touched, first{0}, to;
        std::vector<float> m;  // single precision, as the preconditioner keeps them
        struct Step {
            std::uint32_t state;
            int depth;
            double amount;
        };
        std::vector<Step> stack;
        std::uint64_t visits = 0;
        for (std::uint32_t u = 0; u < hubs_; ++u) {
            stack.push_back({u, 0, 1.0 / leave_[u]});
            while (!stack.empty()) {
                const Step s = stack.back();
                stack.pop_back();
                const std::uint32_t v = members[original_[s.state]];
                visits += c.first[v + 1] - c.first[v];
                for (std::uint32_t e = c.first[v]; e < c.first[v + 1]; ++e) {
                    const std::uint32_t w = at[c.edges[e].to];
                    if (w == kUnvisited || c.edges[e].to == v) {
                        continue;
                    }
                    const double mass = s.amount * c.edges[e].p;
                    if (w < hubs_) {
                        if (!touched_flag[w]) {
                            touched_flag[w] = 1;
                            touched.push_back(w);
                        }
                        acc[w] += mass;
                    }
                    else if (s.depth < depth) {
                        stack.push_back({w, s.depth + 1, mass / leave_[w]});
                    }
                }
            }
            for (std::uint32_t w : touched) {
                if (w == u) {
                    diagonal[u] = acc[w];
                }
                else if (acc[w] != 0.0) {
                    to.push_back(w);
                    m.push_back(static_cast<float>(acc[w]));
                }
                acc[w] = 0.0;
                touched_flag[w] = 0;
            }
            touched.clear();
            first.push_back(static_cast<std::uint32_t>(to.size()));
            if (visits > kPollWork) {
                work_.add(visits);
                visits = 0;
            }
        }
        work_.add(visits);

        std::vector<std::uint32_t> indegree(hubs_, 0), order;
        for (std::uint32_t w : to) {
            ++indegree[w];
        }
        order.reserve(hubs_);
        std::vector<std::uint8_t> queued(hubs_, 0);
        for (std::uint32_t u = 0; u < hubs_; ++u) {
            if (indegree[u] == 0) {
                queued[u] = 1;
                order.push_back(u);
            }
        }
        bool acyclic = true;
        std::uint32_t scan = 0;
        for (std::size_t k = 0; k < hubs_; ++k) {
            if (k == order.size()) {
                // A cycle among the hubs: the first hub not yet in the order
                // goes next (fewer than all are in it, so there is one).
                while (queued[scan]) {
                    ++scan;
                }
                queued[scan] = 1;
                order.push_back(scan);
                acyclic = false;
            }
            const std::uint32_t u = order[k];
            for (std::uint32_t e = first[u]; e < first[u + 1]; ++e) {
                const std::uint32_t w = to[e];
                if (!queued[w] && --indegree[w] == 0) {
                    queued[w] = 1;
                    order.push_back(w);
                }
            }
        }
        // The moves by their places in the order, each hub's after its own
        // place, so that the preconditioner reads them in memory order.
        std::vector<std::uint32_t> place(hubs_);
        for (std::size_t k = 0; k < hubs_; ++k) {
            place[order[k]] = static_cast<std::uint32_t>(k);
        }
        short_order_ = std::move(order);
        short_keep_.resize(hubs_);
        // Listed by target straight from the moves by source, with no copy
        // by source in the order's places between.
        short_in_first_.assign(hubs_ + 1, 0);
        for (std::size_t k = 0; k < hubs_; ++k) {
            const std::uint32_t u = short_order_[k];
            // 1 / (1 - the flow that returns to u): the departures of u per
            // departure it is given from elsewhere.
            const double back = diagonal[u] < 1.0 ? diagonal[u] : 0.0;
            short_keep_[k] = 1.0 / (1.0 - back);
            for (std::uint32_t e = first[u]; e < first[u + 1]; ++e) {
                short_in_first_[place[to[e]] + 1] += place[to[e]] > k ? 1 : 0;
            }
        }
        for (std::size_t k = 0; k < hubs_; ++k) {
            short_in_first_[k + 1] += short_in_first_[k];
        }
        short_from_.resize(short_in_first_[hubs_]);
        short_in_m_.resize(short_in_first_[hubs_]);
        std::vector<std::uint32_t> next(short_in_first_.begin(), short_in_first_.end() - 1);
        for (std::size_t k = 0; k < hubs_; ++k) {
            const std::uint32_t u = short_order_[k];
            for (std::uint32_t e = first[u]; e < first[u + 1]; ++e) {
                const std::uint32_t t = place[to[e]];
                if (t > k) {
                    const std::uint32_t at = next[t]++;
                    short_from_[at] = static_cast<std::uint32_t>(k);
                    short_in_m_[at] = m[e];
                }
            }
        }
        return acyclic;
    }

    /// The coarse grid: the hubs in windows of the level, each window one
    /// unknown, with the reduced system summed over the windows. Its moves
    /// are read off one walk from one hub of each kind, shifted to every
    /// window: the losing streaks and wins are the same from every balance,
    /// but where the floor or the goal cuts them off. It only steers the
    /// Krylov method, so that the shift need not be exact.
    void build_coarse(const Moves& c, Members members)
    {
        if (c.level.empty() || hubs_ < kCoarseFrom) {
            return;
        }
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        std::vector<float> level(hubs_);
        std::vector<std::uint8_t> kind(hubs_);
        for (std::size_t h = 0; h < hubs_; ++h) {
            const std::uint32_t v = members[original_[h]];
            level[h] = c.level[v];
            kind[h] = std::min<std::uint8_t>(c.kind[v], kKinds - 1);
            lo = std::min(lo, level[h]);
            hi = std::max(hi, level[h]);
        }
        if (!(hi > lo) || !std::isfinite(hi - lo)) {
            return;
        }
        const std::size_t nc = std::min(kCoarse, hubs_ / kCoarseHubs);
        const double width = (static_cast<double>(hi) - lo) / static_cast<double>(nc) * (1.0 + 1e-9);
        window_.resize(hubs_);
        std::vector<double> count(nc * kKinds, 0.0);
        for (std::size_t h = 0; h < hubs_; ++h) {
            const auto w = std::min<std::size_t>(nc - 1, static_cast<std::size_t>((level[h] - lo) / width));
            window_[h] = static_cast<std::uint32_t>(w);
            count[w * kKinds + kind[h]] += 1.0;
        }
        // The walk of each kind from the hub nearest four fifths of the way
        // up: room above for the wins, and below for all but the longest
        // streaks.
        const double at = lo + 0.8 * (static_cast<double>(hi) - lo);
        std::vector<double> moves(kKinds * (2 * nc + 1), 0.0);
        std::vector<double> d(hubs_, 0.0);
        for (std::uint8_t k = 0; k < kKinds; ++k) {
            std::size_t best = hubs_;
            for (std::size_t h = 0; h < hubs_; ++h) {
                if (kind[h] == k &&
                    (best == hubs_ || std::fabs(level[h] - at) < std::fabs(level[best] - at))) {
                    best = h;
                }
            }
            if (best == hubs_) {
                continue;
            }
            d[best] = 1.0;
            flow(d, false);
            d[best] = 0.0;
            for (std::size_t h = 0; h < hubs_; ++h) {
                if (flow_[h] != 0.0) {
                    const double shift = std::round((level[h] - level[best]) / width);
                    const auto dw = static_cast<std::ptrdiff_t>(shift) + static_cast<std::ptrdiff_t>(nc);
                    moves[k * (2 * nc + 1) +
                          static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(dw, 0, 2 * nc))] += flow_[h];
                }
            }
        }
        // C[i][j]: the departures of window j less the flow into window i.
        coarse_n_ = nc;
        coarse_.assign(nc * nc, 0.0);
        for (std::size_t j = 0; j < nc; ++j) {
            double n = 0.0;
            for (std::uint8_t k = 0; k < kKinds; ++k) {
                const double cnt = count[j * kKinds + k];
                n += cnt;
                if (cnt == 0.0) {
                    continue;
                }
                for (std::size_t i = 0; i < nc; ++i) {
                    coarse_[i * nc + j] -= cnt * moves[k * (2 * nc + 1) + (i + nc - j)];
                }
            }
            coarse_[j * nc + j] += n > 0.0 ? n : 1.0;
        }
        // C is a Z-matrix whose columns are diagonally dominant (a window's
        // departures are at least what flows on from them), so that the
        // elimination needs no pivots; and a window's wins reach only a few
        // windows up, so that U keeps the narrow band above the diagonal:
        // the factors cost nc^2 times that band, not nc^3.
        coarse_band_.assign(nc, 0);
        for (std::size_t i = 0; i < nc; ++i) {
            std::size_t last = i;
            for (std::size_t j = i + 1; j < nc; ++j) {
                last = coarse_[i * nc + j] != 0.0 ? j : last;
            }
            coarse_band_[i] = static_cast<std::uint32_t>(last);
        }
        for (std::size_t i = 1; i < nc; ++i) {
            coarse_band_[i] = std::max(coarse_band_[i], coarse_band_[i - 1]);
        }
        for (std::size_t k = 0; k < nc; ++k) {
            const double piv = coarse_[k * nc + k];
            if (!(piv > 0.0) || !std::isfinite(piv)) {
                coarse_n_ = 0;  // no coarse grid: the Krylov method does without
                coarse_.clear();
                return;
            }
            const std::size_t last = coarse_band_[k];
            for (std::size_t i = k + 1; i < nc; ++i) {
                const double f = coarse_[i * nc + k] / piv;
                coarse_[i * nc + k] = f;
                if (f != 0.0) {
                    for (std::size_t j = k + 1; j <= last; ++j) {
                        coarse_[i * nc + j] -= f * coarse_[k * nc + j];
                    }
                }
            }
        }
    }

    /// x += P C^-1 R r: the correction of the coarse grid.
    void coarse_correct(const std::vector<double>& r, std::vector<double>& x)
    {
        const std::size_t nc = coarse_n_;
        std::vector<double>& z = coarse_z_;
        z.assign(nc, 0.0);
        for (std::size_t h = 0; h < hubs_; ++h) {
            z[window_[h]] += r[h];
        }
        for (std::size_t i = 0; i < nc; ++i) {
            double zi = z[i];
            for (std::size_t j = 0; j < i; ++j) {
                zi -= coarse_[i * nc + j] * z[j];
            }
            z[i] = zi;
        }
        for (std::size_t i = nc; i-- > 0;) {
            for (std::size_t j = i + 1; j <= coarse_band_[i]; ++j) {
                z[i] -= coarse_[i * nc + j] * z[j];
            }
            z[i] /= coarse_[i * nc + i];
        }
        for (std::size_t h = 0; h < hubs_; ++h) {
            x[h] += z[window_[h]];
        }
    }

    /// The preconditioner: the coarse grid's correction, then the short
    /// moves on what it leaves over.
    const std::vector<double>& precondition(const double* v)
    {
        if (coarse_n_ == 0) {
            return sweep(v);
        }
        std::vector<double>& r = coarse_r_;
        r.assign(v, v + hubs_);
        std::vector<double>& out = sweep(v);
        std::vector<double>& x0 = coarse_x_;
        x0.assign(hubs_, 0.0);
        coarse_correct(r, x0);
        apply(x0, r);
        for (std::size_t h = 0; h < hubs_; ++h) {
            r[h] = v[h] - r[h];
        }
        out = sweep(r.data());
        for (std::size_t h = 0; h < hubs_; ++h) {
            out[h] += x0[h];
        }
        return out;
    }

    /// x with x = v + (the short moves' flow from x), in one pass in their
    /// order. It takes the frequent short moves of the reduced system
    /// exactly, and leaves the Krylov method the rest.
    std::vector<double>& sweep(const double* v)
    {
        std::vector<double>& x = scratch_;
        x.resize(hubs_);
        for (std::size_t k = 0; k < hubs_; ++k) {
            double in = v[short_order_[k]];
            for (std::uint32_t e = short_in_first_[k]; e < short_in_first_[k + 1]; ++e) {
                in += short_in_m_[e] * x[short_from_[e]];
            }
            x[k] = in * short_keep_[k];
        }
        std::vector<double>& out = preconditioned_;
        out.resize(hubs_);
        for (std::size_t k = 0; k < hubs_; ++k) {
            out[short_order_[k]] = x[k];
        }
        return out;
    }

    /// What the hubs' equations leave over at departures d, from the inflow
    /// from outside and the flow through the cycle, in extended precision:
    /// the refinement's residuals carry the digits the solve lacks.
    std::vector<double> residual(const std::vector<double>& d)
    {
        const std::size_t n = amount_.size();
        std::vector<long double> f(n);
        for (std::size_t i = 0; i < hubs_; ++i) {
            f[i] = static_cast<long double>(d[i]) / leave_[i];
        }
        std::vector<double> r(hubs_);
        InflowReader others(inflow_, hubs_), hubs(inflow_, 0);
        const std::size_t last = std::max(sinks_, hubs_);
        in_p_.visit([&](const auto& p) {
            for (std::size_t i = hubs_; i < last; ++i) {
                long double in = others(i);
                for (std::uint32_t e = in_first_[i]; e < in_first_[i + 1]; ++e) {
                    in += p[e] * f[from_[e]];
                }
                f[i] = in / leave_[i];
            }
            for (std::size_t h = 0; h < hubs_; ++h) {
                long double in = hubs(h);
                for (std::uint32_t e = in_first_[h]; e < in_first_[h + 1]; ++e) {
                    in += p[e] * f[from_[e]];
                }
                r[h] = static_cast<double>(in - d[h]);
            }
        });
        work_.add(from_.size() + n);
        return r;
    }

    /// B d = d - (the flow into the hubs from departures d): the reduced
    /// system in departures, which scales every hub's equation by its leave.
    void apply(const std::vector<double>& d, std::vector<double>& out)
    {
        flow(d, false);
        out.resize(hubs_);
        for (std::size_t h = 0; h < hubs_; ++h) {
            out[h] = d[h] - flow_[h];
        }
    }

    static double dot(const double* a, const double* b, std::size_t n) noexcept
    {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s += a[i] * b[i];
        }
        return s;
    }
    static double norm(const std::vector<double>& a) noexcept
    {
        return std::sqrt(dot(a.data(), a.data(), a.size()));
    }

    /// Restarted GMRES for B x = b from x = 0, until the residual is below
    /// `target` or kSteps steps are spent.
    std::vector<double> gmres(const std::vector<double>& b, double target)
    {
        const std::size_t n = b.size();
        const std::size_t m = std::min<std::size_t>(kKrylov, n);
        std::vector<double> x(n, 0.0), r = b, w;
        // The basis grows as the steps need it: a solve that settles in a
        // few steps keeps only those vectors.
        std::vector<std::vector<double>> basis(1, std::vector<double>(n));
        std::vector<double> h((m + 1) * m), cs(m), sn(m), g(m + 1), estimate(m + 1);
        double last = std::numeric_limits<double>::infinity();
        for (int steps = 0; steps < kSteps;) {
            const double beta = norm(r);
            // Done, or stalled: a restart that gained less than 1% is at
            // the limit of the arithmetic, and the refinement takes over.
            if (!(beta > target) || !(beta < 0.99 * last)) {
                break;
            }
            last = beta;
            for (std::size_t i = 0; i < n; ++i) {
                basis[0][i] = r[i] / beta;
            }
            std::fill(g.begin(), g.end(), 0.0);
            g[0] = beta;
            std::size_t j = 0;
            for (; j < m && steps < kSteps; ++j, ++steps) {
                apply(precondition(basis[j].data()), w);
                for (std::size_t i = 0; i <= j; ++i) {
                    const double hij = dot(w.data(), basis[i].data(), n);
                    h[i * m + j] = hij;
                    for (std::size_t k = 0; k < n; ++k) {
                        w[k] -= hij * basis[i][k];
                    }
                }
                const double wn = norm(w);
                h[(j + 1) * m + j] = wn;
                for (std::size_t i = 0; i < j; ++i) {
                    const double a = h[i * m + j], c = h[(i + 1) * m + j];
                    h[i * m + j] = cs[i] * a + sn[i] * c;
                    h[(i + 1) * m + j] = -sn[i] * a + cs[i] * c;
                }
                const double a = h[j * m + j], c = h[(j + 1) * m + j];
                const double rr = std::hypot(a, c);
                cs[j] = rr > 0.0 ? a / rr : 1.0;
                sn[j] = rr > 0.0 ? c / rr : 0.0;
                h[j * m + j] = rr;
                h[(j + 1) * m + j] = 0.0;
                g[j + 1] = -sn[j] * g[j];
                g[j] = cs[j] * g[j];
                if (wn > 0.0) {
                    if (basis.size() < j + 2) {
                        basis.emplace_back(n);
                    }
                    for (std::size_t k = 0; k < n; ++k) {
                        basis[j + 1][k] = w[k] / wn;
                    }
                }
                // Done, or stalled near the limit of the arithmetic (the
                // estimate gained less than half over kStall steps): the
                // refinement's next round, on a fresh residual, goes on.
                estimate[j + 1] = std::fabs(g[j + 1]);
                const bool stalled = j + 1 >= kStall && estimate[j + 1] < kStallBelow * beta &&
                                     estimate[j + 1] > 0.5 * estimate[j + 1 - kStall];
                if (estimate[j + 1] <= target || !(wn > 0.0) || stalled) {
                    ++j;
                    ++steps;
                    break;
                }
            }
            // x += V y with H y = g, the triangle solved backwards.
            std::vector<double> y(j, 0.0);
            for (std::size_t i = j; i-- > 0;) {
                double s = g[i];
                for (std::size_t k = i + 1; k < j; ++k) {
                    s -= h[i * m + k] * y[k];
                }
                y[i] = h[i * m + i] != 0.0 ? s / h[i * m + i] : 0.0;
            }
            std::vector<double> step(n, 0.0);
            for (std::size_t i = 0; i < j; ++i) {
                for (std::size_t k = 0; k < n; ++k) {
                    step[k] += y[i] * basis[i][k];
                }
            }
            step = precondition(step.data());
            for (std::size_t k = 0; k < n; ++k) {
                x[k] += step[k];
            }
            apply(x, w);
            for (std::size_t k = 0; k < n; ++k) {
                r[k] = b[k] - w[k];
            }
        }
        return x;
    }

    Work& work_;
    std::size_t hubs_ = 0;
    std::size_t sinks_ = 0;  // the states from here on lead to none of the cycle
    bool has_exit_ = false;
    double inflow_max_ = 0.0;
    std::vector<std::uint8_t> ends_;  // whether a move of the state can end the run
    std::vector<std::uint32_t> original_;
    std::vector<double> leave_, flow_, amount_;
    Inflow inflow_;
    // The same moves by target, for the walks.
    std::vector<std::uint32_t> in_first_, from_;
    Probabilities in_p_;
    // The preconditioner's moves (gather_short_moves).
    std::vector<std::uint32_t> short_order_;
    std::vector<double> short_keep_, scratch_, preconditioned_;
    std::vector<std::uint32_t> short_in_first_, short_from_;
    // The preconditioner's flows in single precision: they only steer the
    // Krylov method, whose operator and residuals stay exact to the double.
    std::vector<float> short_in_m_;
    // The coarse grid (build_coarse): each hub's window, and the LU factors
    // of the windows' system.
    std::size_t coarse_n_ = 0;
    std::vector<std::uint32_t> window_;
    std::vector<double> coarse_;
    std::vector<std::uint32_t> coarse_band_;  // the last column of U's row
    std::vector<double> coarse_z_, coarse_x_, coarse_r_;
};

/// The `count` states `members` in increasing order; `local` is kUnvisited
/// for every state, and is again afterwards.
std::vector<std::uint32_t> in_order(const std::uint32_t* members, std::size_t count,
                                    std::vector<std::uint32_t>& local)
{
    std::vector<std::uint32_t> sorted;
    sorted.reserve(count);
    if (8 * count < local.size()) {
        sorted.assign(members, members + count);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    for (std::size_t i = 0; i < count; ++i) {
        local[members[i]] = 0;
    }
    for (std::size_t v = 0; v < local.size(); ++v) {
        if (local[v] == 0) {
            sorted.push_back(static_cast<std::uint32_t>(v));
            local[v] = kUnvisited;
        }
    }
    return sorted;
}

/// Solves one cycle of states and passes its flow on to the states it leads
/// to outside it.
void solve_cycle(const Moves& c, std::vector<double>& y, const std::uint32_t* members, std::size_t count,
                 std::vector<std::uint32_t>& local, Work& work)
{
    std::vector<double> sol;  // sized once solved: no copy of it beside the solver's own
    std::vector<std::uint32_t> sorted;
    if (count > kDense) {
        // The members in the chain's order, so that the walks over their
        // moves read the chain's arrays in memory order.
        sorted = in_order(members, count, local);
        members = sorted.data();
        Reduced reduced(c, y, Members{members}, count, local, work);
        if (!reduced.has_exit()) {
            never_ends();
        }
        if (reduced.inflow() > 0.0) {
            sol = reduced.solve();
        }
    }
    else {
        const Cycle cy = cycle_of(c, y, members, count, local);
        if (!cy.has_exit) {
            never_ends();
        }
        if (*std::max_element(cy.inflow.begin(), cy.inflow.end()) > 0.0) {
            sol = dense_solve(cy);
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
    }
    if (sol.empty()) {
        sol.assign(count, 0.0);  // a cycle the run never reaches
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
    // index[v]: kUnvisited, then v's number in the walk while v is on the
    // stack, then kDone once its component is listed; kDone, the largest
    // number, never lowers a low-link, so that no separate on-stack flag is
    // read. A state's low-link lives in its frame, the only place it is
    // needed.
    constexpr std::uint32_t kDone = kUnvisited - 1;
    const std::uint32_t n = static_cast<std::uint32_t>(first.size() - 1);
    std::vector<std::uint32_t> index(n, kUnvisited);
    std::vector<std::uint32_t> stack;
    std::vector<Frame> frames;
    Components out;
    out.order.reserve(n);
    out.start.push_back(0);
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
        index[v] = counter;
        stack.push_back(v);
        frames.push_back({v, first[v], counter});
        ++counter;
        // The walk reads the numbers of v's successors next: ask for them.
        for (std::uint32_t e = first[v]; e < first[v + 1]; ++e) {
            __builtin_prefetch(&index[edges[e].to]);
        }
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
                else {
                    f.low = std::min(f.low, index[w]);
                }
                continue;
            }
            const std::uint32_t low = f.low;
            frames.pop_back();
            if (!frames.empty()) {
                frames.back().low = std::min(frames.back().low, low);
            }
            if (low == index[v]) {
                std::uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    index[w] = kDone;
                    out.order.push_back(w);
                } while (w != v);
                out.start.push_back(static_cast<std::uint32_t>(out.order.size()));
            }
        }
    }
    return out;
}

namespace {

/// A large chain whose every cycle passes through a hub (a live run's: a
/// win resets the counter) solved as one reduced system on its hubs, with
/// no search for its components: that walk over every move costs as much as
/// several Krylov steps, and the few states outside the large cycle (the
/// run's ends, the start) cost one more state each in the walks. Tarjan's
/// check that a cycle can be left becomes a walk back from the states that
/// end runs. With `drop`, the chain's moves go back once the reduced system
/// holds its own copy of them: only what ends a run is read afterwards.
std::vector<double> occupancy_whole(const Moves& c, Moves* drop, Work& work)
{
    const std::vector<double> start{1.0};  // a run starts in state 0
    std::vector<std::uint32_t> local(c.size(), kUnvisited);
    // A chain whose moves go back gives its layout up, with no copy.
    std::vector<std::uint32_t> layout = drop != nullptr ? std::move(drop->layout) : c.layout;
    Reduced reduced(c, start, Members{nullptr}, c.size(), local, work, std::move(layout), drop);
    std::vector<std::uint32_t>().swap(local);
    if (!reduced.every_state_can_end()) {
        never_ends();
    }
    return reduced.solve();
}

/// Whether the chain is solved whole: large, with hubs along a level.
bool solved_whole(const Moves& c) noexcept { return !c.level.empty() && !c.hub.empty() && c.size() > kDense; }

}  // namespace

std::vector<double> occupancy_dropping_moves(Moves& c, Poll poll)
{
    if (!solved_whole(c)) {
        return occupancy(c, poll);
    }
    Work work(poll);
    return occupancy_whole(c, &c, work);
}

std::vector<double> occupancy(const Moves& c, Poll poll)
{
    if (solved_whole(c)) {
        Work work(poll);
        return occupancy_whole(c, nullptr, work);
    }
    return occupancy_by_components(c, poll);
}

std::vector<double> occupancy_by_components(const Moves& c, Poll poll)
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
