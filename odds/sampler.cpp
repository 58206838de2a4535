// The sampler. The live kernel plays every move once, when the sample
// starts: for each counter and section it finds, by the kernel's own loop
// test, the balances at which a run goes on, and by its booking and
// settlement what each number does to the balance, the counter and the
// section. A balance after a pass is a whole number of cents (round(x, 2)
// leaves nothing else), and a stake or a return of a counter and section is
// the same at every balance, so these moves are a table over integer
// balances. The runs then walk that table, several runs a thread side by
// side so that the processor overlaps their steps, and each run's end is
// judged by the kernel again on native money: the loop test that stopped it
// and the close-out's label.
#include "odds/sampler.hpp"

#include "odds/chain_keys.hpp"
#include "odds/native_values.hpp"

#include "engine/live_kernel.hpp"
#include "engine/rules.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace tessaro::odds {

namespace {

using live_kernel::kMaxCounter;
using rules::Section;

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

constexpr int kNumbers = rules::kNumbers;
constexpr int kSections = rules::kSections;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
/// Float balances stay below this magnitude, where a double holds every
/// whole number of cents with room to spare and round(x, 2) is the engine's.
constexpr double kFloatLimit = 0x1p40;
/// Grains (cents, or units of an int setting) a threshold is looked for in.
constexpr std::int64_t kGrainLimit = std::int64_t{1} << 54;
/// Runs a block: the unit of work a thread takes.
constexpr std::uint64_t kBlock = 4096;
/// Runs a thread plays side by side: two, whose rows, offsets and words the
/// registers hold whole, while the processor overlaps their spins; more
/// lanes spill to memory and spin slower.
constexpr int kLanes = 2;
/// A run longer than this many spins is taken for one that never ends.
constexpr std::uint64_t kLongestRun = std::uint64_t{1} << 30;
/// Words between two looks at the stop flag, a word of every lane each.
constexpr std::uint64_t kLookEvery = 1 << 16;

// --- the draws ---------------------------------------------------------------

/// One run's stream of numbers: a counter passed through a 64-bit
/// multiply-and-fold, started from the seed and the run's index.
class Stream {
public:
    Stream() = default;
    Stream(std::uint64_t seed, std::uint64_t run) noexcept : s_(mix(seed ^ mix(run + 0x9e3779b97f4a7c15ULL)))
    {
    }

    std::uint64_t next() noexcept
    {
        s_ += 0xa0761d6478bd642fULL;
        const UWide t = static_cast<UWide>(s_) * (s_ ^ 0xe7037ed1a0b428dbULL);
        return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
    }

    /// A number below `span`, each equally likely, from one word: the high
    /// half of w * span, the word redrawn when the low half is below
    /// 2^64 mod span (`floor`), as digits() does with 37^11. For span =
    /// 37n it is first * 37 + second, a number below n and then one of the
    /// wheel: w * n = first * 2^64 + rest, rest * 37 = second * 2^64 + ...
    std::uint64_t below(std::uint64_t span, std::uint64_t floor) noexcept
    {
        for (;;) {
            const UWide m = static_cast<UWide>(next()) * span;
            if (static_cast<std::uint64_t>(m) >= floor) [[likely]] {
                return static_cast<std::uint64_t>(m >> 64);
            }
        }
    }

    /// A word that holds kDigits numbers of the wheel, each equally likely
    /// and each independent of the others, taken by digit() one by one.
    /// Word w stands for the number floor(w * 37^11 / 2^64) below 37^11;
    /// a word is redrawn when the low half of that product is below
    /// 2^64 mod 37^11 (Lemire's test, 0.66% of the words), and then every
    /// number below 37^11, so every row of 11 base-37 digits, is reached by
    /// exactly floor(2^64 / 37^11) words.
    std::uint64_t digits() noexcept
    {
        for (;;) {
            const std::uint64_t w = next();
            if (w * kDigitSpan >= kDigitFloor) [[likely]] {
                return w;
            }
        }
    }

    /// The next digit of a word of digits(), its most significant first:
    /// w * 37 = digit * 2^64 + rest, and the rest holds the digits after it
    /// (by induction, w * 37^j = (its first j digits) * 2^64 + rest).
    static std::uint32_t digit(std::uint64_t& w) noexcept
    {
        const UWide m = static_cast<UWide>(w) * kNumbers;
        w = static_cast<std::uint64_t>(m);
        return static_cast<std::uint32_t>(m >> 64);
    }

    /// Digits a word: 37^12 would also fit in a word, but 28.6% of the
    /// words would be redrawn.
    static constexpr int kDigits = 11;
    static constexpr std::uint64_t kDigitSpan = [] {
        std::uint64_t p = 1;
        for (int j = 0; j < kDigits; ++j) {
            p *= kNumbers;
        }
        return p;
    }();
    static constexpr std::uint64_t kDigitFloor = (0 - kDigitSpan) % kDigitSpan;  // 2^64 mod 37^11
    static_assert(kDigitFloor < std::numeric_limits<std::uint64_t>::max() / 100,
                  "under 1% of the words are redrawn");

private:
    static std::uint64_t mix(std::uint64_t x) noexcept
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
    std::uint64_t s_ = 0;
};

// --- the table of moves ----------------------------------------------------------

/// A balance as an integer: the int itself on a setting of ints, else its
/// cents.
struct Grains {
    bool ints;

    Num of(std::int64_t g) const noexcept
    {
        return ints ? Num::of_int(g) : Num::of_float(money::of_cents(g));
    }

    /// The grains of a balance the kernel made; refused unless the balance
    /// is exactly what `of` gives back for them.
    std::int64_t grains(Num x) const
    {
        if (x.is_int != ints) {
            throw Unsolvable(
                "this setting's balances change between int and float; its odds are not sampled");
        }
        if (ints) {
            return x.i;
        }
        if (!(std::fabs(x.d) < kFloatLimit)) {
            throw Unsolvable("this setting's balances pass 2**40; its odds are not sampled");
        }
        const std::int64_t g = money::round2_fast(x.d).cents;
        if (of(g).d != x.d) {
            throw Unsolvable(
                "a balance of this setting is no whole number of cents; its odds are not sampled");
        }
        return g;
    }
};

/// The state of a run at a loop test after its first pass: the counter and
/// the section bet on next, as an index.
constexpr std::uint32_t state_of(int counter, int section) noexcept
{
    return static_cast<std::uint32_t>((counter - 1) * kSections + section);
}
constexpr int counter_of(std::uint32_t state) noexcept { return static_cast<int>(state) / kSections + 1; }
constexpr Section section_of_state(std::uint32_t state) noexcept
{
    return static_cast<Section>(static_cast<int>(state) % kSections);
}

/// What one number does at a state: the balance moves by `delta` grains and
/// the run reaches state `next`.
struct Move {
    std::int64_t delta;
    std::uint32_t next;
};

/// A run at a state goes on while lo <= balance < hi.
struct Range {
    std::int64_t lo = kNever;
    std::int64_t hi = kNever;
};

/// Where a run goes on at a state: while balance - lo, as an unsigned
/// difference, stays below `width` (a width of 0 ends every run there).
struct Reach {
    std::int64_t lo;
    std::uint64_t width;
};

/// A state as the runs walk it: where a run goes on there, then what each
/// number does. A run holds its balance as its offset from the lowest
/// balance at which it goes on in its row (as an unsigned difference), so
/// that number n adds shift[n], the balance's move plus that lowest balance
/// here less the one in row next[n], and the loop test is one comparison
/// with the next row's width. A spin thus follows one pointer, and the two
/// arrays apart let it index both by the number itself, unscaled.
struct Row {
    Reach reach;
    std::array<std::uint64_t, kNumbers> shift;
    std::array<const Row*, kNumbers> next;
};

/// The first true of a predicate that is false below some integer and true
/// from it on, searched around `from`: galloping out, then halving.
template <class Pred>
std::int64_t first_true(Pred&& pred, std::int64_t from)
{
    std::int64_t lo, hi;  // pred(lo) false, pred(hi) true
    if (pred(from)) {
        hi = from;
        std::int64_t step = 1;
        for (lo = from - step; pred(lo); lo = hi - step) {
            hi = lo;
            step *= 2;
            if (hi - step < -kGrainLimit) {
                return -kGrainLimit;
            }
        }
    }
    else {
        lo = from;
        std::int64_t step = 1;
        for (hi = from + step; !pred(hi); hi = lo + step) {
            lo = hi;
            step *= 2;
            if (lo + step > kGrainLimit) {
                return kNever;
            }
        }
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (pred(mid) ? hi : lo) = mid;
    }
    return hi;
}

/// The moves of a setting, played once by the kernel.
class Plan {
public:
    Plan(const LiveSetting& s, const money::Rounder& round2)
        : v_{{}, s.base_unit, s.initial_balance, s.max_loss, s.goal, s.table_max, round2},
          low_(s.instant ? 1 : 0)
    {
        const Num start = s.initial_balance;
        starts_ =
            live_kernel::loop_test(v_, start, live_kernel::first_stake(v_), 1) == live_kernel::Stop::kGoesOn;
        if (!starts_) {
            return;
        }
        // The balance's kind after a pass: the booking keeps an int an int.
        const Num booked = live_kernel::book(v_, start, live_kernel::stake(v_, rules::kChips[0], 1));
        g_ = Grains{booked.is_int};
        // Where the thresholds are looked for from: about the start.
        const double from = start.as_double() * (g_.ints ? 1.0 : 100.0);
        start_grains_ = std::fabs(from) < 0x1p53 ? static_cast<std::int64_t>(from) : 0;
        // The first pass: a first number picks the section, and its bet is
        // settled by the next number.
        for (int sec = 0; sec < kSections; ++sec) {
            for (int r = 0; r < kNumbers; ++r) {
                int counter = 1;
                const Num balance = settled(start, 1, static_cast<Section>(sec), r, counter);
                first_[sec][r] = {g_.grains(balance), state_of(counter, rules::section_of(r))};
            }
        }
        // The states counter by counter, as long as a run can go on at the
        // counter before.
        for (int c = 1;; ++c) {
            bool goes_on = false;
            for (int sec = 0; sec < kSections; ++sec) {
                if (c > kMaxCounter) {
                    // A streak can pass the counters the money follows, as
                    // the exact chain refuses it.
                    Refuse::too_many_losses();
                }
                ranges_.push_back(range_of(c, static_cast<Section>(sec)));
                goes_on = goes_on || ranges_.back().lo != kNever;
            }
            moves_.resize(ranges_.size() * kNumbers, Move{0, 0});
            if (!goes_on) {
                break;
            }
            for (int sec = 0; sec < kSections; ++sec) {
                add_moves(c, static_cast<Section>(sec));
            }
        }
        make_steps();
    }

    bool starts() const noexcept { return starts_; }
    const Values& values() const noexcept { return v_; }
    const Grains& grains() const noexcept { return g_; }
    std::int64_t start_grains() const noexcept { return start_grains_; }
    Plan(const Plan&) = delete;  // its rows point into themselves
    Plan& operator=(const Plan&) = delete;

    std::uint32_t state_at(const Row* row) const noexcept
    {
        return static_cast<std::uint32_t>(row - rows_.data());
    }
    /// The row of parked lanes: it goes on for ever, without a move.
    const Row* parked() const noexcept { return &rows_[ranges_.size()]; }

    /// A run's start: its offset and row after its first pass.
    struct Launch {
        std::uint64_t offset;
        const Row* row;
    };

    /// The first pass of a run: a first number picks the section, and the
    /// next settles its bet.
    const Launch& first_pass(Stream& draws) const noexcept
    {
        return launches_[draws.below(first_span_, first_floor_)];
    }

    /// The loop test that stopped a run at a state, and its label.
    std::pair<StopReason, Label> end(std::int64_t balance, std::uint32_t state) const
    {
        const int counter = counter_of(state);
        const Num b = g_.of(balance);
        const Num bet = live_kernel::stake(v_, rules::kChips[section_of_state(state)], counter);
        return {reason_of(live_kernel::loop_test(v_, b, bet, counter)),
                static_cast<Label>(live_kernel::label(v_, b, bet))};
    }

    /// The end of a run that stopped before its first pass.
    std::pair<StopReason, Label> end_at_start() const
    {
        const Num bet = live_kernel::first_stake(v_);
        return {reason_of(live_kernel::loop_test(v_, v_.initial_balance(), bet, 1)),
                static_cast<Label>(live_kernel::label(v_, v_.initial_balance(), bet))};
    }

private:
    static StopReason reason_of(live_kernel::Stop stop)
    {
        switch (stop) {
        case live_kernel::Stop::kMargin:
            return kMargin;
        case live_kernel::Stop::kGoal:
            return kGoal;
        case live_kernel::Stop::kLimit:
            return kLimit;
        default:
            throw Unsolvable("the sampler stopped a run that goes on");
        }
    }

    /// The balance after a pass from `balance` on `section` that number r
    /// settles; `counter` goes from the pass's counter to the next one.
    Num settled(Num balance, int c, Section section, int r, int& counter) const
    {
        Num b = live_kernel::book(v_, balance, live_kernel::stake(v_, rules::kChips[section], c));
        counter = c;
        live_kernel::settle(v_, b, counter, live_kernel::payout(live_kernel::NativeTests{}, r, section),
                            [&] { return v_.fibo(c); });
        return b;
    }

    Range range_of(int c, Section section) const
    {
        const Num bet = live_kernel::stake(v_, rules::kChips[section], c);
        auto test = [&](std::int64_t b) { return live_kernel::loop_test(v_, g_.of(b), bet, c); };
        const std::int64_t from = start_grains_;
        const std::int64_t lo =
            first_true([&](std::int64_t b) { return test(b) != live_kernel::Stop::kMargin; }, from);
        if (lo == kNever) {
            return {};
        }
        const std::int64_t hi =
            first_true([&](std::int64_t b) { return b >= lo && test(b) == live_kernel::Stop::kGoal; },
                       std::max(lo, from));
        if (hi <= lo || test(lo) != live_kernel::Stop::kGoesOn) {
            return {};
        }
        return {lo, hi};
    }

    /// The moves of a state that goes on, from its lowest balance; the same
    /// moves from its highest one show that they hold at every balance.
    void add_moves(int c, Section section)
    {
        const std::uint32_t state = state_of(c, section);
        const Range range = ranges_[state];
        if (range.lo == kNever) {
            return;
        }
        for (int r = 0; r < kNumbers; ++r) {
            std::array<std::int64_t, 2> delta{};
            int counter = 0;
            int k = 0;
            for (const std::int64_t from : {range.lo, range.hi - 1}) {
                delta[k++] = g_.grains(settled(g_.of(from), c, section, r, counter)) - from;
            }
            if (delta[0] != delta[1]) {
                throw Unsolvable(
                    "a stake of this setting moves the balance unevenly; its odds are not sampled");
            }
            moves_[state * kNumbers + r] = {delta[0], state_of(counter, rules::section_of(r))};
        }
    }

    void make_steps()
    {
        // Sized once: the steps point into it.
        rows_.resize(ranges_.size() + 1);
        for (std::size_t k = 0; k < ranges_.size(); ++k) {
            const Range& r = ranges_[k];
            const bool on = r.lo != kNever;
            rows_[k].reach = {on ? r.lo : 0,
                              on ? static_cast<std::uint64_t>(r.hi) - static_cast<std::uint64_t>(r.lo) : 0};
        }
        for (std::size_t k = 0; k < ranges_.size(); ++k) {
            const std::uint64_t lo = static_cast<std::uint64_t>(rows_[k].reach.lo);
            for (int n = 0; n < kNumbers; ++n) {
                const Move& m = moves_[k * kNumbers + n];
                const Row& next = rows_[m.next];
                rows_[k].shift[n] =
                    static_cast<std::uint64_t>(m.delta) + lo - static_cast<std::uint64_t>(next.reach.lo);
                rows_[k].next[n] = &next;
            }
        }
        Row& parked = rows_.back();
        parked.reach = {0, std::numeric_limits<std::uint64_t>::max()};
        parked.shift.fill(0);
        parked.next.fill(&parked);
        // The first passes by their two numbers, first * 37 + second.
        launches_.resize(first_span_);
        for (std::uint32_t first = 0; first < firsts_; ++first) {
            for (int second = 0; second < kNumbers; ++second) {
                const Move& m = first_[rules::section_of(low_ + static_cast<int>(first))][second];
                const Row& row = rows_[m.next];
                launches_[first * kNumbers + second] = {
                    static_cast<std::uint64_t>(m.delta) - static_cast<std::uint64_t>(row.reach.lo), &row};
            }
        }
    }

    Values v_;
    int low_;
    std::uint32_t firsts_ =
        static_cast<std::uint32_t>(kNumbers - low_);                // the numbers a first one is drawn from
    std::uint64_t first_span_ = std::uint64_t{firsts_} * kNumbers;  // a first pass's pairs of numbers
    std::uint64_t first_floor_ = (0 - first_span_) % first_span_;
    bool starts_ = false;
    Grains g_{true};
    std::int64_t start_grains_ = 0;
    std::array<std::array<Move, kNumbers>, kSections> first_{};
    std::vector<Range> ranges_;
    std::vector<Move> moves_;
    std::vector<Row> rows_;
    std::vector<Launch> launches_;
};

// --- the runs --------------------------------------------------------------------

/// What a thread's runs came to: their spins, and how many ended at each
/// balance and state (which the kernel judges once each, at the end).
/// Counts by a 64-bit key: an open-addressing table (linear probing, at
/// most half full), since a short run's end costs little else.
class Counts {
public:
    Counts() : slots_(64) {}

    void add(std::uint64_t key, std::uint64_t n)
    {
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
        }
        Slot& slot = find(slots_, key);
        if (slot.n == 0) {
            slot.key = key;
            ++size_;
        }
        slot.n += n;
    }

    template <class F>
    void each(F&& f) const
    {
        for (const Slot& slot : slots_) {
            if (slot.n != 0) {
                f(slot.key, slot.n);
            }
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint64_t n = 0;  // 0: empty
    };

    static Slot& find(std::vector<Slot>& slots, std::uint64_t key) noexcept
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            if (slots[i].n == 0 || slots[i].key == key) {
                return slots[i];
            }
        }
    }

    void grow()
    {
        std::vector<Slot> bigger(2 * slots_.size());
        for (const Slot& slot : slots_) {
            if (slot.n != 0) {
                find(bigger, slot.key) = slot;
            }
        }
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

struct Tally {
    std::uint64_t spins = 0;
    Counts ends;  // balance << 8 | state

    static std::uint64_t key(std::int64_t balance, std::uint32_t state) noexcept
    {
        return static_cast<std::uint64_t>(balance) << 8 | state;
    }
    static std::int64_t balance_of(std::uint64_t key) noexcept { return static_cast<std::int64_t>(key) >> 8; }
    static std::uint32_t state_of(std::uint64_t key) noexcept
    {
        return static_cast<std::uint32_t>(key & 0xff);
    }

    void add(const Tally& t)
    {
        spins += t.spins;
        t.ends.each([&](std::uint64_t k, std::uint64_t n) { ends.add(k, n); });
    }
};

/// The runs of one block, kLanes side by side, each spin of a lane taking
/// a digit of a word of its stream (Stream::digits).
class Walker {
public:
    Walker(const Plan& plan, std::uint64_t seed, const std::atomic<bool>& stop)
        : plan_(plan), seed_(seed), stop_(stop)
    {
    }

    void block(std::uint64_t first, std::uint64_t end, Tally& tally)
    {
        next_run_ = first;
        end_run_ = end;
        Lanes lanes;
        for (int k = 0; k < kLanes; ++k) {
            if (!start(lanes, k, tally)) {
                park(lanes, k);
            }
        }
        // Side by side until the block has no run left to start; then the
        // runs still going end one by one, since a parked lane's spins are
        // work for nothing.
        while (walk(lanes, tally) < 0) {
            look(lanes);
        }
        for (int k = 0; k < kLanes; ++k) {
            if (lanes.row[k] != plan_.parked()) {
                walk_alone(lanes, k);
                finish(lanes, k, tally);
            }
        }
    }

private:
    static constexpr int kDigits = Stream::kDigits;

    /// The lanes' runs, field by field; a run's balance is held as its
    /// offset in its row (see Row).
    struct Lanes {
        std::array<std::uint64_t, kLanes> offset;
        std::array<const Row*, kLanes> row;
        std::array<std::uint64_t, kLanes> spins;
        std::array<Stream, kLanes> draws;
    };

    /// The lanes' runs spin on, kDigits spins a lane to a word, a lane
    /// whose run stops taking the block's next run at the next word, until
    /// a lane stops with no run left to take (it is parked and returned; the
    /// other lanes stand after a whole word) or kLookEvery words have passed
    /// (-1). A short run's end thus leaves the others where they are. The
    /// lanes are held in locals meanwhile, so that the compiler keeps them
    /// in registers.
    int walk(Lanes& lanes, Tally& tally)
    {
        std::array<std::uint64_t, kLanes> offset = lanes.offset;
        std::array<const Row*, kLanes> row = lanes.row;
        std::array<Stream, kLanes> draws = lanes.draws;
        int stopped = -1;
        std::uint64_t words = 0;
        // Lane k's run stopped after `spun` spins of this walk: the next run
        // goes into it, or it is parked.
        auto relaunch = [&](int k, std::uint64_t spun) {
            lanes.offset[k] = offset[k];
            lanes.row[k] = row[k];
            const bool more = next_run(lanes, k, spun, words + 1, tally);
            offset[k] = lanes.offset[k];
            row[k] = lanes.row[k];
            draws[k] = lanes.draws[k];
            return more;
        };
        for (; words < kLookEvery; ++words) {
#pragma GCC unroll 8
            for (int k = 0; k < kLanes; ++k) {
                // In scalars of its own for the word, stored once after it.
                std::uint64_t word = draws[k].digits();
                std::uint64_t at = offset[k];
                const Row* in = row[k];
                int j = 0;
#pragma GCC unroll 11
                for (; j < kDigits; ++j) {
                    if (!spin(at, in, word)) [[unlikely]] {
                        break;
                    }
                }
                offset[k] = at;
                row[k] = in;
                if (j < kDigits) [[unlikely]] {
                    if (relaunch(k, kDigits * words + static_cast<std::uint64_t>(j) + 1)) {
                        continue;
                    }
                    stopped = k;
                    break;
                }
            }
            if (stopped >= 0) [[unlikely]] {
                break;
            }
        }
        // The spins are counted here, not at each spin: every lane spun
        // kDigits a word, those up to the stopped one once more (a lane's
        // run begun in this walk counts from the word after its start, see
        // next_run).
        for (int k = 0; k < kLanes; ++k) {
            if (k != stopped) {
                lanes.spins[k] += kDigits * (words + (k < stopped ? 1 : 0));
            }
        }
        lanes.offset = offset;
        lanes.row = row;
        lanes.draws = draws;
        return stopped;
    }

    /// Lane k's run alone, to its end.
    void walk_alone(Lanes& lanes, int k) const
    {
        std::uint64_t offset = lanes.offset[k];
        const Row* row = lanes.row[k];
        Stream draws = lanes.draws[k];
        std::uint64_t spins = lanes.spins[k];
        for (std::uint64_t words = 1;; ++words) {
            std::uint64_t word = draws.digits();
            int j = 0;
            for (; j < kDigits; ++j) {
                if (!spin(offset, row, word)) {
                    break;
                }
            }
            if (j < kDigits) {
                spins += static_cast<std::uint64_t>(j) + 1;
                break;
            }
            spins += kDigits;
            if (words % kLookEvery == 0) {
                lanes.spins[k] = spins;
                look(lanes);
            }
        }
        lanes.offset[k] = offset;
        lanes.row[k] = row;
        lanes.spins[k] = spins;
        lanes.draws[k] = draws;
    }

    /// One spin on the next digit of `word`: false when the run stops.
    static bool spin(std::uint64_t& offset, const Row*& row, std::uint64_t& word) noexcept
    {
        const std::uint32_t n = Stream::digit(word);
        offset += row->shift[n];
        row = row->next[n];
        return offset < row->reach.width;
    }

    /// Ends lane k's run, stopped after `spun` spins of the walk, and
    /// starts the next one in it, which spins from word `from` of the walk
    /// on; its count of spins is set back by those words' spins, which the
    /// walk adds to every lane at its end (unsigned, so it wraps and comes
    /// right). False, with the lane parked, when the block has no run left.
    [[gnu::noinline]] bool next_run(Lanes& lanes, int k, std::uint64_t spun, std::uint64_t from, Tally& tally)
    {
        lanes.spins[k] += spun;
        finish(lanes, k, tally);
        if (!start(lanes, k, tally)) {
            park(lanes, k);
            return false;
        }
        lanes.spins[k] -= kDigits * from;
        return true;
    }

    void park(Lanes& lanes, int k) const noexcept
    {
        lanes.offset[k] = 0;
        lanes.row[k] = plan_.parked();
        lanes.spins[k] = 0;
    }

    /// The next run of the block into lane k, its first pass played; false
    /// when the block has no run left. A run that stops at once is tallied.
    bool start(Lanes& lanes, int k, Tally& tally)
    {
        while (next_run_ < end_run_) {
            lanes.draws[k] = Stream(seed_, next_run_++);
            const Plan::Launch& launch = plan_.first_pass(lanes.draws[k]);
            lanes.row[k] = launch.row;
            lanes.offset[k] = launch.offset;
            lanes.spins[k] = 1;
            if (launch.offset < launch.row->reach.width) {
                return true;
            }
            finish(lanes, k, tally);
        }
        return false;
    }

    void finish(const Lanes& lanes, int k, Tally& tally) const
    {
        const std::int64_t balance =
            static_cast<std::int64_t>(lanes.offset[k] + static_cast<std::uint64_t>(lanes.row[k]->reach.lo));
        tally.spins += lanes.spins[k];
        tally.ends.add(Tally::key(balance, plan_.state_at(lanes.row[k])), 1);
    }

    void look(const Lanes& lanes) const
    {
        if (stop_.load(std::memory_order_relaxed)) {
            throw Stopped{};
        }
        for (const std::uint64_t spins : lanes.spins) {
            if (spins > kLongestRun) {
                throw Unsolvable(
                    "a run of this setting goes on for more than 2**30 spins; its odds are not sampled");
            }
        }
    }

public:
    /// The sample was stopped from outside (another thread's fault, an
    /// interrupt).
    struct Stopped {};

private:
    const Plan& plan_;
    std::uint64_t seed_;
    const std::atomic<bool>& stop_;
    std::uint64_t next_run_ = 0, end_run_ = 0;
};

using Clock = std::chrono::steady_clock;

/// Blocks first_block, first_block + 1, ... up to end_block (all of them), or
/// while `more(block)` says so; the blocks run are always a prefix of those,
/// whatever thread ran which.
class Pool {
public:
    Pool(const Plan& plan, const SampleRequest& request, Poll poll)
        : plan_(plan), request_(request), poll_(poll)
    {
    }

    /// Runs [first_run, ...) in blocks until `more` says no or end_run is
    /// reached; returns the end of the runs played, all tallied into `total`.
    template <class More>
    std::uint64_t run(std::uint64_t first_run, std::uint64_t end_run, More&& more, Tally& total)
    {
        std::atomic<std::uint64_t> next{first_run};
        std::atomic<std::uint64_t> done_to{first_run};
        std::atomic<bool> stop{false};
        std::mutex m;
        std::condition_variable cv;
        unsigned finished = 0;
        std::exception_ptr fault;
        std::vector<Tally> tallies(request_.threads);
        auto work = [&](unsigned t) {
            try {
                Walker walker(plan_, request_.seed, stop);
                for (;;) {
                    const std::uint64_t first = next.fetch_add(kBlock);
                    if (first >= end_run || stop.load() || !more(first)) {
                        break;
                    }
                    walker.block(first, std::min(first + kBlock, end_run), tallies[t]);
                    std::uint64_t seen = done_to.load();
                    const std::uint64_t end = std::min(first + kBlock, end_run);
                    while (seen < end && !done_to.compare_exchange_weak(seen, end)) {
                    }
                }
            }
            catch (const Walker::Stopped&) {
            }
            catch (...) {
                const std::lock_guard<std::mutex> lock(m);
                if (!fault) {
                    fault = std::current_exception();
                }
                stop = true;
            }
            const std::lock_guard<std::mutex> lock(m);
            ++finished;
            cv.notify_all();
        };
        std::vector<std::thread> threads;
        threads.reserve(request_.threads);
        auto join = [&] {
            for (std::thread& t : threads) {
                if (t.joinable()) {
                    t.join();
                }
            }
        };
        try {
            for (unsigned t = 0; t < request_.threads; ++t) {
                threads.emplace_back(work, t);
            }
            std::unique_lock<std::mutex> lock(m);
            while (finished < threads.size()) {
                cv.wait_for(lock, std::chrono::milliseconds(20));
                lock.unlock();
                poll_();
                lock.lock();
            }
        }
        catch (...) {
            stop = true;
            join();
            throw;
        }
        join();
        if (fault) {
            std::rethrow_exception(fault);
        }
        for (const Tally& t : tallies) {
            total.add(t);
        }
        return done_to.load();
    }

private:
    const Plan& plan_;
    const SampleRequest& request_;
    Poll poll_;
};

/// The runs' ends judged by the kernel: each balance and state once.
class Judged {
public:
    explicit Judged(const Plan& plan) : plan_(plan) {}

    /// Adds the ends of `t` (of runs `runs` in all, so far).
    void add(const Tally& t, std::uint64_t runs)
    {
        runs_ = runs;
        spins_ += t.spins;
        t.ends.each([&](std::uint64_t k, std::uint64_t n) {
            const std::uint32_t state = Tally::state_of(k);
            const std::int64_t b = Tally::balance_of(k);
            const auto [why, label] = plan_.end(b, state);
            labels_[label] += n;
            reasons_[why] += n;
            balance_ += static_cast<Wide>(b) * static_cast<Wide>(n);
            balances_[b] += n;
        });
    }

    /// The widest reach of a label's interval from its share.
    double widest_reach() const
    {
        double widest = 0.0;
        for (const std::uint64_t count : labels_) {
            const auto [lo, hi] = wilson_interval(count, runs_, kSampleZ);
            const double share = static_cast<double>(count) / static_cast<double>(runs_);
            widest = std::max({widest, share - lo, hi - share});
        }
        return widest;
    }

    LiveSample result() const
    {
        LiveSample out;
        out.runs = runs_;
        out.labels = labels_;
        out.reasons = reasons_;
        out.spins = spins_;
        out.expected_balance = static_cast<double>(static_cast<long double>(balance_) / runs_);
        if (!plan_.grains().ints) {
            out.expected_balance /= 100.0;
        }
        for (const auto& [b, n] : balances_) {
            out.balances.emplace_back(plan_.grains().of(b), n);
        }
        return out;
    }

private:
    const Plan& plan_;
    std::uint64_t runs_ = 0;
    std::uint64_t spins_ = 0;
    std::array<std::uint64_t, kLabels> labels_{};
    std::array<std::uint64_t, kStopReasons> reasons_{};
    Wide balance_ = 0;
    std::map<std::int64_t, std::uint64_t> balances_;
};

std::uint64_t whole_blocks(double runs)
{
    const double blocks = std::ceil(runs / static_cast<double>(kBlock));
    return static_cast<std::uint64_t>(std::max(1.0, blocks)) * kBlock;
}

}  // namespace

std::array<double, 2> wilson_interval(std::uint64_t count, std::uint64_t runs, double z)
{
    const double n = static_cast<double>(runs);
    const double share = static_cast<double>(count) / n;
    const double z2 = z * z;
    const double denom = 1.0 + z2 / n;
    const double centre = (share + z2 / (2.0 * n)) / denom;
    const double half = z * std::sqrt(share * (1.0 - share) / n + z2 / (4.0 * n * n)) / denom;
    // No run of a label: the interval starts at 0 exactly, and ends at 1
    // when every run had it.
    return {count == 0 ? 0.0 : std::max(0.0, centre - half),
            count == runs ? 1.0 : std::min(1.0, centre + half)};
}

LiveSample live_sample(const LiveSetting& s, const money::Rounder& round2, const SampleRequest& request,
                       Poll poll)
{
    const Plan plan(s, round2);
    const std::uint64_t fixed = request.runs;
    if (!plan.starts()) {
        // Every run stops at its first loop test, with the initial balance.
        const std::uint64_t runs = fixed != 0 ? fixed : kMinRuns;
        const auto [why, label] = plan.end_at_start();
        LiveSample out;
        out.runs = runs;
        out.labels[label] = runs;
        out.reasons[why] = runs;
        out.expected_balance = s.initial_balance.as_double();
        out.balances.emplace_back(s.initial_balance, runs);
        return out;
    }
    Pool pool(plan, request, poll);
    Judged judged(plan);
    std::uint64_t runs = 0;
    auto play = [&](std::uint64_t end, auto&& more) {
        Tally t;
        runs = pool.run(runs, end, more, t);
        judged.add(t, runs);
    };
    auto all = [](std::uint64_t) { return true; };
    if (fixed != 0) {
        play(fixed, all);
    }
    else if (request.precision > 0.0) {
        for (std::uint64_t target = whole_blocks(static_cast<double>(kMinRuns));;) {
            play(target, all);
            const double reach = judged.widest_reach();
            if (reach <= request.precision) {
                break;
            }
            // The reach shrinks as one over the root of the runs.
            const double ratio = reach / request.precision;
            const double wanted = static_cast<double>(runs) * ratio * ratio;
            target = whole_blocks(std::max(wanted * 1.05, 1.25 * static_cast<double>(runs)));
        }
    }
    else {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(request.seconds));
        const std::uint64_t least = whole_blocks(static_cast<double>(kMinRuns));
        play(std::numeric_limits<std::uint64_t>::max() - kBlock,
             [&](std::uint64_t first) { return first < least || Clock::now() < deadline; });
    }
    return judged.result();
}

}  // namespace tessaro::odds
