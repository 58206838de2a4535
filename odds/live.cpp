// The live chain. A state is a loop test: the balance, the counter and the
// section bet on next (the stake follows from these two). A pass books the
// stake, and the number that comes up settles it by the settlement table
// and picks the next section, as the number's section in the stake choice.
#include "odds/live.hpp"

#include "odds/chain_keys.hpp"
#include "odds/native_values.hpp"
#include "odds/solve.hpp"

#include "engine/live_kernel.hpp"
#include "engine/rules.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace tessaro::odds {

namespace {

using rules::Section;
using rules::section_of;

// The first pass, before any section is chosen.
constexpr Section kNoSection = rules::kSections;

using live_kernel::kMaxCounter;
constexpr std::size_t kPollStates = std::size_t{1} << 16;

/// What the numbers do to a bet on one section: how many numbers give each
/// (return factor, next section).
struct Outcome {
    int factor;
    Section next;
    int numbers;
};

std::vector<Outcome> outcomes(Section s)
{
    std::vector<Outcome> out;
    for (int r = 0; r < rules::kNumbers; ++r) {
        const Outcome o{live_kernel::return_factor(s, r), section_of(r), 1};
        auto same = [&](const Outcome& x) { return x.factor == o.factor && x.next == o.next; };
        auto at = std::find_if(out.begin(), out.end(), same);
        if (at == out.end()) {
            out.push_back(o);
        }
        else {
            ++at->numbers;
        }
    }
    return out;
}

struct Position {
    Num balance;
    int counter;
    Section section;
};

/// A position as the exploration's queue keeps it, in 16 bytes instead of
/// 32: the balance's int or float bits, its type, the counter, the section.
struct Queued {
    std::uint64_t bits;
    bool is_int;
    std::uint8_t counter;
    std::uint8_t section;

    static Queued of(const Position& p) noexcept
    {
        return {p.balance.is_int ? static_cast<std::uint64_t>(p.balance.i)
                                 : std::bit_cast<std::uint64_t>(p.balance.d),
                p.balance.is_int, static_cast<std::uint8_t>(p.counter), static_cast<std::uint8_t>(p.section)};
    }
    Position position() const noexcept
    {
        const Num balance = is_int ? Num::of_int(static_cast<std::int64_t>(bits))
                                   : Num::of_float(std::bit_cast<double>(bits));
        return {balance, counter, static_cast<Section>(section)};
    }
};

struct PositionKey {
    MoneyKey balance;
    std::uint32_t rest;  // counter and section
    bool operator==(const PositionKey&) const noexcept = default;
};

PositionKey key_of(const Position& p) noexcept
{
    return {MoneyKey::of(p.balance), static_cast<std::uint32_t>(p.counter) << 2 | p.section};
}

/// The index of every position found: an open-addressing table (linear
/// probing, at most 70% full) of 32-byte groups, one for a balance and a
/// counter with a slot for each section, since the exploration spends most
/// of its time looking positions up: a losing pass leads to two positions of
/// one group, which one memory access then finds.
class PositionIndex {
public:
    /// Room for about n positions: a group holds two or three of them.
    void reserve(std::size_t n)
    {
        std::size_t capacity = 16;
        while (7 * capacity < 4 * n) {
            capacity <<= 1;
        }
        if (capacity > groups_.size()) {
            rehash(capacity);
        }
    }

    /// The index of `k`, or `value` when k is new (and `added` then true).
    std::uint32_t find_or_add(const PositionKey& k, std::uint32_t value, bool& added)
    {
        if (10 * (size_ + 1) > 7 * groups_.size()) {
            rehash(std::max<std::size_t>(16, 2 * groups_.size()));
        }
        const std::uint32_t tag = (k.rest >> 2) << 1 | (k.balance.is_int ? 1U : 0U);
        const std::uint32_t section = k.rest & 3U;
        const std::size_t mask = groups_.size() - 1;
        for (std::size_t i = hash(k.balance.bits, tag) & mask;; i = (i + 1) & mask) {
            Group& group = groups_[i];
            if (group.tag == kEmpty) {
                group.bits = k.balance.bits;
                group.tag = tag;
                ++size_;
            }
            else if (group.bits != k.balance.bits || group.tag != tag) {
                continue;
            }
            added = group.value[section] == kEmpty;
            if (added) {
                group.value[section] = value;
            }
            return group.value[section];
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffU;
    struct Group {
        std::uint64_t bits = 0;
        std::uint32_t tag = kEmpty;  // the counter, then whether the balance is an int
        std::array<std::uint32_t, 4> value{kEmpty, kEmpty, kEmpty, kEmpty};  // by section
    };

    static std::size_t hash(std::uint64_t bits, std::uint32_t tag) noexcept
    {
        return mix(bits ^ (std::uint64_t{tag >> 1} << 40) ^ (tag & 1U));
    }

    void rehash(std::size_t capacity)
    {
        std::vector<Group> old(capacity);
        old.swap(groups_);
        const std::size_t mask = capacity - 1;
        for (const Group& group : old) {
            if (group.tag != kEmpty) {
                std::size_t i = hash(group.bits, group.tag) & mask;
                while (groups_[i].tag != kEmpty) {
                    i = (i + 1) & mask;
                }
                groups_[i] = group;
            }
        }
    }

    std::vector<Group> groups_;
    std::size_t size_ = 0;  // groups in use
};

/// Balances as integers: an int as it is, a float in cents. Every stake and
/// return of a float setting is a cent amount, and below 10^11 the
/// rounded sums of such amounts are their sums in cents, so the moves of the
/// chain are integer steps of this lattice.
struct Lattice {
    bool is_int;

    double scale() const noexcept { return is_int ? 1.0 : 100.0; }

    std::optional<std::int64_t> of(Num v) const noexcept
    {
        if (is_int) {
            return v.is_int && std::abs(v.i) < (std::int64_t{1} << 50) ? std::optional(v.i) : std::nullopt;
        }
        const double x = v.as_double();
        if (!(std::fabs(x) < 1e11)) {
            return std::nullopt;
        }
        const double cents = std::nearbyint(x * 100.0);
        return cents / 100.0 == x ? std::optional(static_cast<std::int64_t>(cents)) : std::nullopt;
    }

    Num num(std::int64_t b) const noexcept
    {
        return is_int ? Num::of_int(b) : Num::of_float(static_cast<double>(b) / 100.0);
    }

    /// The least lattice balance that `passes` (false below it, true from it
    /// on), near the amount `at`.
    template <class Test>
    std::optional<std::int64_t> threshold(Num at, Test passes) const
    {
        const double x = at.as_double() * scale();
        if (!(std::fabs(x) < 1e13)) {
            return std::nullopt;
        }
        auto b = static_cast<std::int64_t>(std::ceil(x));
        while (passes(num(b - 1))) {
            --b;
        }
        while (!passes(num(b))) {
            ++b;
        }
        return b;
    }
};

/// The index of every state of a setting the count laid out: a slot for
/// each balance of each row's band (counter c, section s at (c - 1) * 3 + s),
/// so that a state's index is read at one computed place instead of being
/// searched for, which is most of the exploration's time on large settings.
/// Positions it has no slot for (the start, before any section) are left to
/// the table.
class Slots {
public:
    /// A row's band: `span` balances from `low`, whose slots start at
    /// `base`.
    struct Band {
        std::int64_t low = 0;
        std::size_t base = 0, span = 0;
    };

    /// Every move is a multiple of `step`, so the balances reached are
    /// `origin` plus multiples of it: one slot each, not one a lattice point.
    Slots(Lattice l, std::int64_t origin, std::int64_t step, std::vector<Band> bands, std::size_t size)
        : l_(l), origin_(origin), step_(step), bands_(std::move(bands)), slot_(size, kEmpty)
    {
    }

    /// The slots of `span` balances.
    static std::size_t count(std::size_t span, std::int64_t step) noexcept
    {
        return span == 0 ? 0 : (span - 1) / static_cast<std::size_t>(step) + 1;
    }

    /// The slot of `p`, or null.
    std::uint32_t* find(const Position& p) noexcept
    {
        if (p.section == kNoSection) {
            return nullptr;
        }
        const std::size_t row = static_cast<std::size_t>(p.counter - 1) * rules::kSections + p.section;
        const auto b = l_.of(p.balance);
        // A float's -0 is its own key beside 0: the table keeps it apart.
        const bool zero_sign = !p.balance.is_int && p.balance.d == 0.0 && std::signbit(p.balance.d);
        if (row >= bands_.size() || !b || p.balance.is_int != l_.is_int || zero_sign ||
            (*b - origin_) % step_ != 0) {
            return nullptr;
        }
        const Band& band = bands_[row];
        const std::int64_t at = *b - band.low;
        if (at < 0 || at >= static_cast<std::int64_t>(band.span)) {
            return nullptr;
        }
        return &slot_[band.base + static_cast<std::size_t>(at / step_)];
    }

    /// Calls f with every state found, counter by counter, each counter's
    /// along the balance, the sections of a balance side by side: where the
    /// solve's walks read the sources of a counter's states from the counter
    /// before it in one pass along the balance, not one a section.
    template <class F>
    void each(F&& f) const
    {
        for (std::size_t row = 0; row < bands_.size(); row += rules::kSections) {
            const std::size_t rows = std::min<std::size_t>(rules::kSections, bands_.size() - row);
            std::int64_t low = std::numeric_limits<std::int64_t>::max(),
                         high = std::numeric_limits<std::int64_t>::min();
            for (std::size_t r = row; r < row + rows; ++r) {
                if (bands_[r].span > 0) {
                    low = std::min(low, bands_[r].low);
                    high = std::max(high, bands_[r].low + static_cast<std::int64_t>(bands_[r].span));
                }
            }
            if (low >= high) {
                continue;
            }
            // The first balance of the lattice at or above low.
            std::int64_t b = origin_ + (low - origin_) / step_ * step_;
            b = b < low ? b + step_ : b;
            for (; b < high; b += step_) {
                for (std::size_t r = row; r < row + rows; ++r) {
                    const Band& band = bands_[r];
                    const std::int64_t at = b - band.low;
                    if (at >= 0 && at < static_cast<std::int64_t>(band.span)) {
                        const std::uint32_t state = slot_[band.base + static_cast<std::size_t>(at / step_)];
                        if (state != kEmpty) {
                            f(state);
                        }
                    }
                }
            }
        }
    }

    static constexpr std::uint32_t kEmpty = 0xffffffffU;

private:
    Lattice l_;
    std::int64_t origin_, step_;
    std::vector<Band> bands_;
    std::vector<std::uint32_t> slot_;
};

class Explorer {
public:
    Explorer(const LiveSetting& s, const money::Rounder& round2, std::uint64_t budget, Poll poll)
        : s_(s), v_{{}, s.base_unit, s.initial_balance, s.max_loss, s.goal, s.table_max, round2},
          budget_(budget), poll_(poll)
    {
        for (int sec = 0; sec < rules::kSections; ++sec) {
            outcomes_[sec] = outcomes(static_cast<Section>(sec));
        }
    }

    /// Room for about `states` states, so that the tables grow no more;
    /// with `slots`, the states it lays out are found there.
    void reserve(std::size_t states, std::optional<Slots> slots)
    {
        slots_ = std::move(slots);
        index_.reserve(slots_ ? 16 : states);
        positions_.reserve(states);
        chain_.absorb.reserve(states);
        chain_.hub.reserve(states);
        chain_.level.reserve(states);
        chain_.kind.reserve(states);
        chain_.first.reserve(states + 1);
        chain_.edges.reserve(states * 4);
    }

    LiveOdds run()
    {
        // The start: counter 1, the first stake 9 units, no section yet.
        add({s_.initial_balance, 1, kNoSection});
        for (std::size_t i = 0; i < positions_.size(); ++i) {
            expand(positions_[i].position());
            if (i % kPollStates == 0) {
                poll_();
            }
        }
        // The positions and their index are done with: their memory goes
        // back before the solve takes its own.
        const std::size_t states = positions_.size();
        std::vector<Queued>().swap(positions_);
        index_ = PositionIndex();
        if (slots_) {
            lay_out();
        }
        slots_.reset();
        const std::vector<double> visits = occupancy_dropping_moves(chain_, poll_);
        const auto x = totals(visits);
        return {{x[0], x[1], x[2], x[3]}, x[4], x[5], states, endings_.law(chain_, visits)};
    }

private:
    /// bet_amount at a loop test: the section bet's stake, or the first
    /// stake before any section.
    Num bet(const Position& p)
    {
        if (p.section == kNoSection) {
            return live_kernel::first_stake(v_);
        }
        return live_kernel::stake(v_, rules::kChips[p.section], p.counter);
    }

    /// The loop test; the first part that fails says why the run stops
    /// (kStopReasons: it goes on).
    StopReason stops(const Position& p, Num bet_amount)
    {
        switch (live_kernel::loop_test(v_, p.balance, bet_amount, p.counter)) {
        case live_kernel::Stop::kMargin:
            return kMargin;
        case live_kernel::Stop::kGoal:
            return kGoal;
        case live_kernel::Stop::kLimit:
            return kLimit;
        default:
            return kStopReasons;
        }
    }

    /// The close-out's label.
    Label label(const Position& p, Num bet_amount)
    {
        return static_cast<Label>(live_kernel::label(v_, p.balance, bet_amount));
    }

    std::uint32_t add(const Position& p)
    {
        const auto value = static_cast<std::uint32_t>(positions_.size());
        bool added = false;
        std::uint32_t at = value;
        if (std::uint32_t* slot = slots_ ? slots_->find(p) : nullptr) {
            added = *slot == Slots::kEmpty;
            if (added) {
                *slot = value;
            }
            at = *slot;
        }
        else {
            at = index_.find_or_add(key_of(p), value, added);
        }
        if (added) {
            if (positions_.size() >= budget_) {
                throw TooLarge{budget_};
            }
            positions_.push_back(Queued::of(p));
        }
        return at;
    }

    /// The moves of one pass from `p` on a bet on `section`, each weighted
    /// by `weight` times its share of the 37 numbers.
    void pass(const Position& p, Section section, double weight)
    {
        const std::int64_t f = v_.fibo(p.counter);
        const Num booked =
            live_kernel::book(v_, p.balance, live_kernel::stake(v_, rules::kChips[section], p.counter));
        for (const Outcome& o : outcomes_[section]) {
            Num balance = booked;
            int counter = p.counter;
            live_kernel::settle(v_, balance, counter, {o.factor, 1}, [f] { return f; });
            const Position next{balance, counter, o.next};
            const std::uint32_t to = add(next);
            chain_.edges.push_back({to, weight * o.numbers / double{rules::kNumbers}});
        }
    }

    void expand(Position p)
    {
        const Num bet_amount = bet(p);
        double ends = 0.0;
        const StopReason why = stops(p, bet_amount);
        if (why != kStopReasons) {
            endings_.add(static_cast<std::uint32_t>(chain_.size()), p.balance, why);
            ends_.push_back({label(p, bet_amount), p.balance.as_double()});
            ends = 1.0;
        }
        else if (p.section == kNoSection) {
            // The first pass: the section of a first number, then its bet
            // (there is no loop test in between).
            const int low = s_.instant ? 1 : 0;
            for (int sec = 0; sec < rules::kSections; ++sec) {
                int numbers = 0;
                for (int r = low; r < rules::kNumbers; ++r) {
                    numbers += section_of(r) == sec ? 1 : 0;
                }
                pass(p, static_cast<Section>(sec), static_cast<double>(numbers) / (rules::kNumbers - low));
            }
        }
        else {
            pass(p, p.section, 1.0);
        }
        // A win resets the counter, so every cycle of states passes through
        // counter 1; a state that ends the run is on none.
        chain_.absorb.push_back(ends);
        chain_.hub.push_back(p.counter == 1 && ends == 0.0 ? 1 : 0);
        chain_.level.push_back(static_cast<float>(p.balance.as_double()));
        chain_.kind.push_back(static_cast<std::uint8_t>(p.section));
        chain_.first.push_back(static_cast<std::uint32_t>(chain_.edges.size()));
    }

    /// The solve's order of the states, read off the slots instead of
    /// sorted: the counter-1 states that go on (the start first), then the
    /// others that go on counter by counter (each after its sources), along
    /// the balance, then those that end the run. None when some state has no
    /// slot.
    void lay_out()
    {
        std::vector<std::uint32_t>& order = chain_.layout;
        order.reserve(chain_.size());
        order.push_back(0);
        slots_->each([&](std::uint32_t s) {
            if (chain_.hub[s] && s != 0) {
                order.push_back(s);
            }
        });
        slots_->each([&](std::uint32_t s) {
            if (!chain_.hub[s] && chain_.absorb[s] == 0.0) {
                order.push_back(s);
            }
        });
        slots_->each([&](std::uint32_t s) {
            if (!chain_.hub[s] && chain_.absorb[s] != 0.0) {
                order.push_back(s);
            }
        });
        if (order.size() != chain_.size() || !chain_.hub[0]) {
            std::vector<std::uint32_t>().swap(order);
        }
    }

    /// The means over a run: of each label and of the final balance, summed
    /// over the states that end it, and of the passes, one at every other
    /// state; in the states' order.
    std::array<double, 6> totals(const std::vector<double>& visits) const
    {
        std::array<long double, 6> acc{};
        std::size_t end = 0;
        for (std::size_t s = 0; s < chain_.size(); ++s) {
            if (chain_.absorb[s] != 0.0) {
                const End& e = ends_[end++];
                if (visits[s] != 0.0) {
                    acc[e.label] += visits[s];
                    acc[5] += static_cast<long double>(visits[s]) * e.balance;
                }
            }
            else if (visits[s] != 0.0) {
                acc[4] += visits[s];
            }
        }
        std::array<double, 6> out{};
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = static_cast<double>(acc[k]);
        }
        return out;
    }

    const LiveSetting& s_;
    Values v_;
    std::uint64_t budget_;
    Poll poll_;
    std::array<std::vector<Outcome>, rules::kSections> outcomes_;
    std::vector<Queued> positions_;
    PositionIndex index_;
    std::optional<Slots> slots_;
    // The moves; what a visit adds to the means follows from whether the
    // state ends the run (ends_, in the states' order) or passes.
    Moves chain_;
    struct End {
        Label label;
        double balance;
    };
    std::vector<End> ends_;
    Endings endings_;
};

}  // namespace

namespace {

/// The largest count the lattice holds: two bitsets of this many words.
constexpr std::size_t kCountWords = std::size_t{1} << 22;

/// The most slots of 4 bytes a state for which the exploration finds the
/// states at slots instead of in its table (some 18 bytes a state).
constexpr double kSlotsAState = 4.0;

/// The exact number of states of a setting, from the moves on the lattice
/// instead of the states themselves: for each counter and section a bitset
/// of the balances reached, filled 64 balances at a time by shifting a word
/// of the balances that go on by each move. Empty when the setting leaves
/// the lattice (amounts that are not cents, a run that reaches 71 losses, a
/// stake the native money refuses, a range too wide to hold): those are left
/// to the exploration, which says what it meets.
class StateCounter {
public:
    StateCounter(const LiveSetting& s, const money::Rounder& round2)
        : v_{{}, s.base_unit, s.initial_balance, s.max_loss, s.goal, s.table_max, round2},
          l_{s.initial_balance.is_int && s.base_unit.is_int}
    {
    }

    std::optional<std::uint64_t> count(Poll poll)
    {
        try {
            if (!lay_out() || !band()) {
                return std::nullopt;
            }
            return fill(poll);
        }
        catch (const Unsolvable&) {
            return std::nullopt;
        }
    }

    /// After a count, the slots of all the bands.
    std::size_t slot_count() const noexcept
    {
        const std::int64_t g = step();
        std::size_t size = 0;
        for (const Row& r : rows_) {
            size += Slots::count(64 * r.words, g);
        }
        return size;
    }

    /// After a count, a slot for every balance of every band the moves
    /// can bring.
    Slots slots() const
    {
        const std::int64_t g = step();
        std::vector<Slots::Band> bands;
        bands.reserve(rows_.size());
        std::size_t size = 0;
        for (const Row& r : rows_) {
            bands.push_back({r.low, size, 64 * r.words});
            size += Slots::count(64 * r.words, g);
        }
        return {l_, start_, g, std::move(bands), size};
    }

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

    struct Row {
        std::int64_t stake = 0, lo = 0;  // lo: the least balance the loop test lets go on
        bool goes_on = false;            // some balance goes on
        std::vector<std::int64_t> wins;  // the moves of a win, stake included
        // The balances the row can reach, from `low` (bit 0) to `high`, and
        // where its words start.
        std::int64_t low = kNone, high = -kNone;
        std::size_t offset = 0, words = 0;

        void reach(std::int64_t from, std::int64_t to) noexcept
        {
            low = std::min(low, from);
            high = std::max(high, to);
        }
    };

    /// The greatest common divisor of every move of the lattice: a stake,
    /// a win (at least 1).
    std::int64_t step() const noexcept
    {
        std::int64_t g = 0;
        for (const Row& r : rows_) {
            g = std::gcd(g, r.stake);
            for (const std::int64_t d : r.wins) {
                g = std::gcd(g, d);
            }
        }
        return std::max<std::int64_t>(g, 1);
    }

    /// The rows of every counter a state can have and their moves.
    bool lay_out()
    {
        const Num target = money::add(v_.initial_balance(), v_.goal());
        const auto hi = l_.threshold(target, [&](Num b) { return !money::lt(b, target); });
        const auto start = l_.of(v_.initial_balance());
        if (!hi || !start) {
            return false;
        }
        hi_ = *hi;
        start_ = *start;
        const Num floor = money::sub(v_.initial_balance(), v_.max_loss());
        for (int c = 1;; ++c) {
            const bool fits = money::le(Values::mul(v_.fibo(c), v_.base_unit()), v_.table_maximum());
            bool any = false;
            for (int sec = 0; sec < rules::kSections; ++sec) {
                Row row;
                const Num stake = live_kernel::stake(v_, rules::kChips[sec], c);
                const Num margin = money::add(floor, stake);
                const auto st = l_.of(stake);
                const auto lo = l_.threshold(margin, [&](Num b) { return money::ge(b, margin); });
                if (!st || !lo) {
                    return false;
                }
                row.stake = *st;
                row.lo = *lo;
                row.goes_on = fits && row.lo < hi_;
                if (row.goes_on) {
                    any = true;
                    const std::int64_t f = v_.fibo(c);
                    for (const Outcome& o : outcomes(static_cast<Section>(sec))) {
                        if (o.factor != 0) {
                            const auto g = l_.of(live_kernel::gain(v_, {o.factor, 1}, f));
                            if (!g) {
                                return false;
                            }
                            row.wins.push_back(*g - row.stake);
                        }
                    }
                }
                rows_.push_back(std::move(row));
            }
            if (!any) {
                return true;
            }
            if (c == kMaxCounter) {
                return false;  // a run can lose a 71st time
            }
        }
    }

    /// Each row's band: the balances that its moves in can bring, the
    /// start's first pass included.
    bool band()
    {
        const auto into = [&](std::size_t from, std::int64_t low, std::int64_t high) {
            const Row& r = rows_[from];
            const std::size_t sec = from % rules::kSections;
            const std::size_t up = from - sec + rules::kSections;
            for (std::size_t other = 0; other < rules::kSections && up < rows_.size(); ++other) {
                if (other != sec) {
                    rows_[up + other].reach(low - r.stake, high - r.stake);
                }
            }
            for (const std::int64_t d : r.wins) {
                rows_[sec].reach(low + d, high + d);
            }
        };
        for (std::size_t sec = 0; sec < rules::kSections; ++sec) {
            into(sec, start_, start_);
        }
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (rows_[r].goes_on) {
                into(r, rows_[r].lo, hi_ - 1);
            }
        }
        std::size_t words = 0;
        for (Row& r : rows_) {
            if (r.low <= r.high) {
                if ((r.high - r.low) / 64 >= static_cast<std::int64_t>(kCountWords)) {
                    return false;
                }
                r.offset = words;
                r.words = static_cast<std::size_t>((r.high - r.low) / 64 + 1);
                words += r.words;
            }
        }
        size_ = words;
        return words <= kCountWords;
    }

    std::optional<std::uint64_t> fill(Poll poll)
    {
        reached_.assign(size_, 0);
        pending_.assign(size_, 0);
        queue_.assign(size_ + 1, {});
        std::uint64_t states = 1;  // the start
        // The start goes on by the first stake's loop test, then bets on
        // each section as a state of counter 1 would.
        if (live_kernel::loop_test(v_, v_.initial_balance(), live_kernel::first_stake(v_), 1) ==
            live_kernel::Stop::kGoesOn) {
            for (std::size_t sec = 0; sec < rules::kSections; ++sec) {
                if (!moves(sec, start_, 1, states)) {
                    return std::nullopt;
                }
            }
        }
        for (std::size_t done = 0; head_ != tail_; ++done) {
            const Queued q = queue_[head_];
            head_ = head_ + 1 == queue_.size() ? 0 : head_ + 1;
            const Row& r = rows_[q.row];
            std::uint64_t& pending = pending_[r.offset + q.word];
            const std::int64_t at = r.low + 64 * static_cast<std::int64_t>(q.word);
            const std::uint64_t bits = pending & going_on(r, at);
            pending = 0;
            if (bits != 0 && !moves(q.row, at, bits, states)) {
                return std::nullopt;
            }
            if (done % kPollStates == 0) {
                poll();
            }
        }
        return states;
    }

    /// The balances of a word of `r` from balance `at` that go on.
    std::uint64_t going_on(const Row& r, std::int64_t at) const noexcept
    {
        if (!r.goes_on) {
            return 0;
        }
        const std::int64_t from = std::clamp<std::int64_t>(r.lo - at, 0, 64);
        const std::int64_t to = std::clamp<std::int64_t>(hi_ - at, 0, 64);
        if (from >= to) {
            return 0;
        }
        const std::uint64_t below_to = to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
        return below_to & ~((std::uint64_t{1} << from) - 1);
    }

    /// The moves of the balances `bits` of `row` from balance `at` on: a
    /// loss to each other section a counter up, a win back to counter 1.
    bool moves(std::size_t row, std::int64_t at, std::uint64_t bits, std::uint64_t& states)
    {
        const Row& r = rows_[row];
        const std::size_t sec = row % rules::kSections;
        const std::size_t up = row - sec + rules::kSections;
        for (std::size_t other = 0; other < rules::kSections; ++other) {
            if (other != sec && (up >= rows_.size() || !shift(up + other, at - r.stake, bits, states))) {
                return false;
            }
        }
        for (const std::int64_t d : r.wins) {
            if (!shift(sec, at + d, bits, states)) {
                return false;
            }
        }
        return true;
    }

    /// Marks the balances `bits` from balance `at` on in `row`.
    bool shift(std::size_t row, std::int64_t at, std::uint64_t bits, std::uint64_t& states)
    {
        const std::int64_t first = at - rows_[row].low;
        const std::int64_t q = first >= 0 ? first / 64 : -((63 - first) / 64);
        const int r = static_cast<int>(first - 64 * q);
        const std::uint64_t low = bits << r;
        const std::uint64_t high = r == 0 ? 0 : bits >> (64 - r);
        return add(row, q, low, states) && add(row, q + 1, high, states);
    }

    bool add(std::size_t row, std::int64_t w, std::uint64_t bits, std::uint64_t& states)
    {
        if (bits == 0) {
            return true;
        }
        const Row& r = rows_[row];
        if (w < 0 || w >= static_cast<std::int64_t>(r.words)) {
            return false;  // outside its band: not a chain this count follows
        }
        const std::size_t i = r.offset + static_cast<std::size_t>(w);
        const std::uint64_t fresh = bits & ~reached_[i];
        if (fresh != 0) {
            reached_[i] |= fresh;
            states += static_cast<std::uint64_t>(std::popcount(fresh));
            if (pending_[i] == 0) {
                queue_[tail_] = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(w)};
                tail_ = tail_ + 1 == queue_.size() ? 0 : tail_ + 1;
            }
            pending_[i] |= fresh;
        }
        return true;
    }

    struct Queued {
        std::uint32_t row, word;
    };

    Values v_;
    Lattice l_;
    std::vector<Row> rows_;  // counter c, section s at (c - 1) * 3 + s
    std::int64_t start_ = 0, hi_ = 0;
    std::size_t size_ = 0;  // the words of all the bands
    std::vector<std::uint64_t> reached_, pending_;
    std::vector<Queued> queue_;  // the words with pending balances, a ring
    std::size_t head_ = 0, tail_ = 0;
};

}  // namespace

// The balances from the floor to the target in steps of the base unit,
// each section, at each counter that a losing streak can reach from below
// the target without passing the floor (the cheapest streak is the one on the
// section of fewest chips) and whose unit fits the table maximum. Over the settings
// measured it is within 10% of the count, below or above; the exploration
// still counts exactly.
double estimated_states(const LiveSetting& s)
{
    const double unit = std::fabs(s.base_unit.as_double());
    const double range = money::add(s.initial_balance, s.goal).as_double() -
                         money::sub(s.initial_balance, s.max_loss).as_double();
    if (!(unit > 0.0) || !(range > 0.0) || !std::isfinite(range / unit)) {
        return 0.0;
    }
    constexpr double kFewestChips = std::ranges::min(rules::kChips);
    double total = 0.0;
    double f = 1.0, f_next = 1.0;  // fibo(k), fibo(k + 1)
    for (int k = 1; k <= kMaxCounter && f * unit <= s.table_max.as_double(); ++k) {
        const double left = range - kFewestChips * (f_next - 1.0) * unit;
        if (!(left > 0.0)) {
            break;
        }
        total += static_cast<double>(rules::kSections) * left / unit;
        f_next += f;
        f = f_next - f;
    }
    return total;
}

StateCount live_states(const LiveSetting& s, const money::Rounder& round2, Poll poll)
{
    if (const auto n = StateCounter(s, round2).count(poll)) {
        return {static_cast<double>(*n), true};
    }
    return {estimated_states(s), false};
}

LiveOdds live_odds(const LiveSetting& s, const money::Rounder& round2, std::uint64_t budget, Poll poll)
{
    // A setting past the budget is refused before any state is built: by
    // its count, or, off the lattice, by an estimate far past it; one near
    // the budget by an estimate is explored, and refused when it passes.
    std::optional<Slots> slots;
    StateCount n{};
    {
        StateCounter counter(s, round2);
        if (const auto counted = counter.count(poll)) {
            n = {static_cast<double>(*counted), true};
            // Bands that the states fill thinly would take more memory as
            // slots than the table takes.
            if (n.states <= static_cast<double>(budget) &&
                static_cast<double>(counter.slot_count()) <= kSlotsAState * n.states) {
                slots = counter.slots();
            }
        }
        else {
            n = {estimated_states(s), false};
        }
    }
    if (n.states > (n.counted ? 1.0 : 1.5) * static_cast<double>(budget)) {
        throw TooLarge{budget, n.states};
    }
    Explorer explorer(s, round2, budget, poll);
    explorer.reserve(static_cast<std::size_t>(
                         std::min(n.counted ? n.states : n.states * 1.1, static_cast<double>(budget))),
                     std::move(slots));
    return explorer.run();
}

}  // namespace tessaro::odds
