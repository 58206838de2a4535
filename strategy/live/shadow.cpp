// The live shadow's checks (shadow.hpp). Each builds the native values of
// the run's setting and of the state the decision started from, skips when
// any of them is not native, and makes the decision again on native money.
#include "strategy/live/shadow.hpp"

#if TESSARO_SHADOW

#include "bridge/bridge.hpp"
#include "strategy/analysis/analysis.hpp"
#include "strategy/analysis/gate.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace tessaro::live::shadow {

namespace {

using money::Num;

/// A value the native money cannot hold: the decision is not checked.
struct Skip {};

// The policy that the native values call when native arithmetic can't go on. Both hooks throw
// Skip, so checked() drops the decision rather than reporting a difference; as neither may return,
// a replacement must throw or end the process too.
struct Refuse {
    [[noreturn]] static void too_many_losses() { throw Skip{}; }
    [[noreturn]] static void inexact() { throw Skip{}; }
};

using Native = live_kernel::NativeValues<Refuse>;

// The rounder is built on first use and kept for the process. If building it throws, the static
// stays unbuilt and the next call tries again.
const money::Rounder& rounder()
{
    static const money::Rounder round2 = analysis::interpreter_rounder();
    return round2;
}

// Turns a Python amount into native money, or leaves the whole check through Skip. Bools are
// refused, so True is not taken for 1.
Num num(Borrowed v)
{
    const std::optional<Num> n = bridge::native_amount(v, bridge::Bools::Refused);
    if (!n) {
        throw Skip{};
    }
    return *n;
}

/// The counter as the native kernel holds it, with fibo's answer (if the
/// decision asked it) the native fibo's.
int counter_of(const Run& run, Borrowed counter)
{
    const std::optional<long long> c = bridge::machine_int(counter);
    // The range test must come before the table read below, since the counter is its index;
    // kMaxCounter itself is allowed.
    if (!c || *c < 1 || *c > live_kernel::kMaxCounter) {
        throw Skip{};
    }
    // Empty when the decision never asked fibo; then the range test alone decides.
    if (run.seen_fibo) {
        const std::optional<long long> f = bridge::machine_int(run.seen_fibo);
        if (!f || *f != live_kernel::kFibo[static_cast<std::size_t>(*c)]) {
            throw Skip{};  // a fibo of the namespace's own
        }
    }
    return static_cast<int>(*c);
}

/// The setting on native money; the table's maximum is the one the run's
/// decision got, or a nan that no test passes when it asked none (the
/// native decision asks it only where the run's did, or differs anyway).
Native native(const Run& run)
{
    // The base unit goes in as the caller gave it, the other three as the run rounded them.
    const analysis::Permit<analysis::Money> money =
        analysis::live_setting({run.a.base_unit, run.initial_balance, run.goal, run.max_loss});
    if (!money) {
        throw Skip{};
    }
    const Num maximum =
        run.seen_maximum ? num(run.seen_maximum) : Num::of_float(std::numeric_limits<double>::quiet_NaN());
    // Filled by position, with max_loss before goal, whereas live_setting above takes goal before
    // max_loss. Both have the same type, so a swap would compile and compare against the wrong
    // limits.
    return Native{{},      money->base_unit, money->initial_balance, money->max_loss, money->goal,
                  maximum, rounder()};
}

// Equality of type and of bits, stricter than ==: int 5 differs from float 5.0, and 0.0 from -0.0,
// while two nans with the same bits agree.
bool same(Num a, Num b) noexcept
{
    if (a.is_int != b.is_int) {
        return false;
    }
    return a.is_int ? a.i == b.i : std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
}

// Seventeen significant digits tell any two different doubles apart, so a difference in the last
// bit still shows in the message.
void print(const char* name, Num v)
{
    if (v.is_int) {
        std::fprintf(stderr, "%s %lld (int)", name, static_cast<long long>(v.i));
    }
    else {
        std::fprintf(stderr, "%s %.17g (float)", name, v.d);
    }
}

[[noreturn]] void mismatch(const Native& v, const char* what, const char* run_state, const char* native_state)
{
    std::fprintf(stderr, "TESSARO_SHADOW: the live run and the native kernel differ: %s\n  setting: ", what);
    print("base_unit", v.base_unit_);
    print(", initial_balance", v.initial_balance_);
    print(", max_loss", v.max_loss_);
    print(", goal", v.goal_);
    // The int case is tested first, so d is read only when the amount is a float.
    if (v.table_max_.is_int || !std::isnan(v.table_max_.d)) {
        print(", table maximum", v.table_max_);
    }
    else {
        std::fprintf(stderr, ", table maximum not asked");
    }
    std::fprintf(stderr, "\n  live run: %s\n  native:   %s\n", run_state, native_state);
    // abort() need not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

/// "balance B, counter C" of a state, for the message.
struct State {
    char text[160];
    State(Num balance, long long counter)
    {
        if (balance.is_int) {
            std::snprintf(text, sizeof text, "balance %lld (int), counter %lld",
                          static_cast<long long>(balance.i), counter);
        }
        else {
            std::snprintf(text, sizeof text, "balance %.17g (float), counter %lld", balance.d, counter);
        }
    }
};

// Runs one check and swallows Skip only; any other exception goes on to the caller. Code after the
// call therefore runs for a skipped decision as well as for one that agreed.
template <class F>
void checked(F&& f)
{
    try {
        f();
    }
    catch (const Skip&) {
    }
}

const char* name_of(live_kernel::Stop s) noexcept
{
    switch (s) {
    case live_kernel::Stop::kMargin:
        return "stops at the loss margin";
    case live_kernel::Stop::kGoal:
        return "stops at the goal";
    case live_kernel::Stop::kLimit:
        return "stops at the table maximum";
    default:
        return "goes on";
    }
}

const char* name_of(live_kernel::Label l) noexcept
{
    switch (l) {
    case live_kernel::Label::kWon:
        return "Won";
    case live_kernel::Label::kLost:
        return "Lost";
    case live_kernel::Label::kTableLimit:
        return "Table Limit";
    default:
        return "Tied";
    }
}

/// The section bet on, by its own name (an exact str), else Skip.
rules::Section section_of(Borrowed section)
{
    const Constants& c = constants();
    // A subclass of str is refused, even when its text is a section's name.
    if (!PyUnicode_CheckExact(section.get())) {
        throw Skip{};
    }
    // The position in this array becomes the Section value, so the order must be that of the
    // enumerators: a match on orphelins, at index 1, returns Section 1.
    const std::array<Borrowed, rules::kSections> names = {c.tier, c.orphelins, c.voisins};
    for (int s = 0; s < rules::kSections; ++s) {
        if (PyUnicode_Compare(section.get(), names[static_cast<std::size_t>(s)].get()) == 0) {
            return static_cast<rules::Section>(s);
        }
    }
    throw Skip{};
}

}  // namespace

// Recomputes the stake from the setting alone, so it must run while bet_amount still holds the
// first stake.
void first_stake(const Run& run)
{
    checked([&] {
        const Native v = native(run);
        const Num native_stake = live_kernel::first_stake(v);
        const Num run_stake = num(run.bet_amount);
        if (!same(native_stake, run_stake)) {
            char a[64], b[64];
            std::snprintf(a, sizeof a, "first stake %.17g", run_stake.as_double());
            std::snprintf(b, sizeof b, "first stake %.17g", native_stake.as_double());
            mismatch(v, "the first stake", a, b);
        }
    });
    // Dropped outside the check, so that a skipped decision clears them too. An answer left behind
    // would be read by the next decision as its own.
    run.seen_fibo = Owned{};
    run.seen_maximum = Owned{};
}

// Needs the balance, stake and counter that the run's own test saw, so it has to be called before
// the run changes any of them; `got` is the answer the run reached.
void loop_test(const Run& run, live_kernel::Stop got)
{
    checked([&] {
        const Native v = native(run);
        const Num balance = num(run.balance);
        const int counter = counter_of(run, run.counter);
        const live_kernel::Stop native_stop =
            live_kernel::loop_test(v, balance, num(run.bet_amount), counter);
        if (native_stop != got) {
            const State s(balance, counter);
            char a[256], b[256];
            std::snprintf(a, sizeof a, "%s: %s", s.text, name_of(got));
            std::snprintf(b, sizeof b, "%s: %s", s.text, name_of(native_stop));
            mismatch(v, "the loop test", a, b);
        }
    });
    run.seen_fibo = Owned{};
    run.seen_maximum = Owned{};
}

// Replays the booking from the balance before it and compares with run.balance, so it belongs
// after the run has booked and before bet_amount changes.
void book(const Run& run, Borrowed balance_before)
{
    checked([&] {
        const Native v = native(run);
        const Num booked = live_kernel::book(v, num(balance_before), num(run.bet_amount));
        const Num got = num(run.balance);
        if (!same(booked, got)) {
            // Booking compares no counter, so both texts show 0.
            const State a(got, 0), b(booked, 0);
            mismatch(v, "the booking of the stake", a.text, b.text);
        }
    });
}

// Checks in two stages: first the payout for the number and section, then the balance and counter
// that follow from it. The run's state must already be settled, which is why the earlier balance
// and counter are passed in.
void settle(const Run& run, live_kernel::Payout got, Borrowed balance_before, Borrowed counter_before)
{
    checked([&] {
        const Native v = native(run);
        const std::optional<long long> number = bridge::machine_int(run.result);
        // The range is tested on the long long, before the number is narrowed to int.
        if (!number || *number < 0 || *number >= rules::kNumbers) {
            throw Skip{};
        }
        const live_kernel::Payout p = live_kernel::payout(live_kernel::NativeTests{},
                                                          static_cast<int>(*number), section_of(run.section));
        Num balance = num(balance_before);
        int counter = counter_of(run, counter_before);
        if (p.factor != got.factor || p.chips != got.chips) {
            char a[64], b[64];
            std::snprintf(a, sizeof a, "number %lld pays %d on %d chips", *number, got.factor, got.chips);
            std::snprintf(b, sizeof b, "number %lld pays %d on %d chips", *number, p.factor, p.chips);
            mismatch(v, "the settlement table", a, b);
        }
        // Balance and counter start as the values before the settlement and are updated in place.
        // The lambda captures counter by reference, so fibo is taken of its value at the moment
        // the kernel asks.
        live_kernel::settle(v, balance, counter, p, [&] { return v.fibo(counter); });
        const Num run_balance = num(run.balance);
        const std::optional<long long> run_counter = bridge::machine_int(run.counter);
        // A run counter that is no machine integer counts as a difference here, not as a skip, and
        // prints as -1. Testing for it first keeps the dereference valid.
        if (!same(balance, run_balance) || !run_counter || *run_counter != counter) {
            const State a(run_balance, run_counter.value_or(-1)), b(balance, counter);
            mismatch(v, "the settlement", a.text, b.text);
        }
    });
    // Only fibo's answer is dropped here; seen_maximum is left as it was.
    run.seen_fibo = Owned{};
}

// Judges the final balance against the last stake, so both must still be as the run's own
// labelling saw them.
void label(const Run& run, live_kernel::Label got)
{
    checked([&] {
        const Native v = native(run);
        const Num balance = num(run.balance);
        const live_kernel::Label native_label = live_kernel::label(v, balance, num(run.bet_amount));
        if (native_label != got) {
            const State s(balance, 0);
            char a[256], b[256];
            std::snprintf(a, sizeof a, "%s: %s", s.text, name_of(got));
            std::snprintf(b, sizeof b, "%s: %s", s.text, name_of(native_label));
            mismatch(v, "the close-out's label", a, b);
        }
    });
    // The counter and fibo play no part in the label, so only the maximum is dropped.
    run.seen_maximum = Owned{};
}

}  // namespace tessaro::live::shadow

#endif
