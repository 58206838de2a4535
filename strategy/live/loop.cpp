// Tessaro_Strategy: start-up, the readiness wait, the graph window and the
// live spin loop with its settlement. The close-out is in closeout.cpp.
//
// Every step below may run arbitrary Python code: each host service, `fibo`,
// `get_section_and_bet_amount`, `click_on_section`, `time`, `random` and
// `datetime` is looked up by name in the module namespace at each use, and
// every comparison and arithmetic operation is the interpreter's own.
#include "strategy/live/run.hpp"
#include "strategy/live/shadow.hpp"

#include "strategy/core/wheel.hpp"

namespace tessaro {

namespace live {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void raise_no_window()
{
    PyErr_SetString(PyExc_UnboundLocalError,
                    "cannot access local variable 'graph' where it is not associated with a value");
    throw capi::ErrorAlreadySet{};
}

/// fibo(counter), `fibo` looked up now.
Owned fibo_of(Borrowed counter) { return wheel::PyOps::fibo(counter); }

/// (section, bet_amount) = get_section_and_bet_amount(result, base_unit, counter)
void choose_next(Run& run)
{
    const Constants& c = constants();
    Owned choice = capi::call(lookup(c.get_section_and_bet_amount), run.result, run.a.base_unit, run.counter);
    auto [section, bet_amount] = capi::unpack2(choice);
    run.section = std::move(section);
    run.bet_amount = std::move(bet_amount);
}

// --- start-up --------------------------------------------------------------

/// Steps 1 to 4 of the start-up: the start time, the rounded money
/// arguments, the first stake of 9 units, the empty records.
void start_up(Run& run)
{
    const Constants& c = constants();
    run.start = service(c.time, c.time);
    run.initial_balance = round2(run.a.initial_balance);
    run.balance = run.initial_balance;
    run.max_loss = round2(run.a.max_loss);
    run.goal = round2(run.a.goal);
    run.counter = Owned::ref(c.int1);
    run.bet_amount = live_kernel::first_stake(Values{{}, run});
    shadow::first_stake(run);
    run.spin = 1;
    run.spins = capi::new_list();
    run.balances = capi::new_list();
}

/// While the table is light: mute once, and the two spoken messages 7 s
/// apart once; later turns only ask `is_light` again, with no pause.
void readiness_wait(const Run& run)
{
    const Constants& c = constants();
    bool mute_called = false;
    bool message_told = false;
    while (capi::truth(borvane(c.is_light, run.a.casino, run.a.table))) {
        if (!mute_called) {
            borvane(c.mute, run.a.casino, run.a.table);
            mute_called = true;
        }
        if (!message_told) {
            borvane(c.speak_message);
            sleep(c.int7);
            borvane(c.speak_message);
            message_told = true;
        }
        capi::check_signals();
    }
}

/// The window of Quorlin.LiveGraph, its first update with two new one-item
/// lists, and its keep_alive.
void open_graph(Run& run)
{
    const Constants& c = constants();
    run.window =
        service(c.Quorlin, c.LiveGraph, c.live_stats_title, c.display_name, c.icon_path, run.initial_balance);
    Owned xs = capi::list(c.int0);
    Owned ys = capi::list(run.initial_balance);
    capi::call_method(run.window, c.update_graph, c.display_name, xs, ys, c.int0);
    capi::call_method(run.window, c.keep_alive);
}

// --- the spin loop ---------------------------------------------------------

/// The loop condition (the kernel's loop test): each part is asked of the
/// interpreter, fibo(counter) before Borvane.max_bets.
bool go_on(const Run& run)
{
    Values v{{}, run};
    const live_kernel::Stop stop = live_kernel::loop_test(v, run.balance, run.bet_amount, run.counter);
    shadow::loop_test(run, stop);
    return stop == live_kernel::Stop::kGoesOn;
}

/// The first number: drawn on "Instant Roulette", read on every other table.
Owned first_number(const Run& run)
{
    const Constants& c = constants();
    if (capi::eq(run.a.table, c.instant_roulette)) {
        return service(c.random, c.randint, c.int1, c.int36);
    }
    return borvane(c.result_check, run.a.casino, run.a.table, c.int1);
}

/// Step 1 of a pass, run when can_I_bet answered true: the first number when
/// no section has been chosen yet, the records, the graph, the chip plan of
/// the per-position unit and the clicks.
void betting_phase(Run& run)
{
    const Constants& c = constants();
    const Arguments& a = run.a;
    // The first betting phase that runs while no section has been chosen
    // reads the first number: on the first pass, as ever; after a first pass
    // that found betting closed, too, so that the run never clicks or
    // settles without a section (unless a number read since chose one).
    if (!run.section) {
        run.result = first_number(run);
        choose_next(run);
    }
    capi::append(run.spins, capi::integer(run.spin - 1));
    capi::append(run.balances, run.balance);
    if (live_stats(run)) {
        update_graph(run, run.bet_amount, true);
    }
    Owned find_best_combination = borvane_op(c.find_best_combination);
    Owned unit = round2(capi::mul(fibo_of(run.counter), a.base_unit));
    Owned unit_counts_dict =
        capi::call(find_best_combination, a.casino, a.table, a.currency, unit, a.version);
    Owned pairs = capi::iter(capi::call_method(unit_counts_dict, c.items));
    while (Owned pair = capi::next(pairs)) {
        auto [base_unit_1, count] = capi::unpack2(pair);
        borvane(c.click_at_base_unit, a.casino, a.table, a.currency, base_unit_1, run.balance,
                run.initial_balance, a.version);
        Owned clicks = capi::iter(capi::call(builtins().range, count));
        while (Owned click = capi::next(clicks)) {
            capi::call(lookup(c.click_on_section), a.casino, a.table, run.section);
            sleep(c.float001);
        }
    }
}

/// The kernel's settlement of the number read on the section bet on: the
/// lists and the section tested with the interpreter's equality, the return
/// computed with `fibo` looked up on a win only.
void settle(Run& run)
{
    Values v{{}, run};
    const live_kernel::Payout p = live_kernel::payout(v, run.result, run.section);
#if TESSARO_SHADOW
    const Owned balance_before = Owned::ref(run.balance), counter_before = Owned::ref(run.counter);
#endif
    live_kernel::settle(v, run.balance, run.counter, p, [&] { return v.fibo(run.counter); });
#if TESSARO_SHADOW
    shadow::settle(run, p, balance_before, counter_before);
#endif
}

/// Step 4 of a pass, run when bet_time_closed and then can_I_bet answered
/// true: the number read, the settlement and the next section and stake.
void result_phase(Run& run)
{
    const Constants& c = constants();
    run.spin += 1;
    run.result = borvane(c.result_check, run.a.casino, run.a.table, c.int1);
    // Only a placed bet that waits for its result is settled: a number read
    // with none waiting leaves counter and balance as they are.
    if (run.bet_waiting) {
        settle(run);
        run.bet_waiting = false;
    }
    choose_next(run);
}

/// One pass of the loop.
void one_pass(Run& run)
{
    const Constants& c = constants();
    const Arguments& a = run.a;
    if (capi::truth(borvane(c.can_I_bet, a.casino, a.table))) {
        betting_phase(run);
        run.bet_waiting = true;
        // The stake is booked only on a pass that placed the bet: money that
        // was never bet is never debited.
#if TESSARO_SHADOW
        const Owned balance_before = Owned::ref(run.balance);
#endif
        run.balance = live_kernel::book(Values{{}, run}, run.balance, run.bet_amount);
#if TESSARO_SHADOW
        shadow::book(run, balance_before);
#endif
    }
    sleep(c.int1);
    if (capi::truth(borvane(c.bet_time_closed, a.casino, a.table)) &&
        capi::truth(borvane(c.can_I_bet, a.casino, a.table))) {
        result_phase(run);
    }
    // No "first pass" flag: the first number is tied to "no section chosen
    // yet", which holds on the first pass and only until a number is read.
}

}  // namespace

Borrowed window(const Run& run)
{
    if (!run.window) {
        raise_no_window();
    }
    return run.window;
}

void update_graph(const Run& run, Borrowed amount, bool rounded)
{
    const Constants& c = constants();
    Borrowed w = window(run);
    Owned method = capi::getattr(w, c.update_graph);
    capi::call(method, c.display_name, run.spins, run.balances,
               rounded ? round2(amount) : Owned::ref(amount));
    capi::call_method(w, c.keep_alive);
}

Owned table_maximum(const Run& run)
{
    const Constants& c = constants();
    return capi::subscript(borvane(c.max_bets, run.a.casino, run.a.table), c.int0);
}

}  // namespace live

/// Tessaro_Strategy(casino, table, currency, base_unit, initial_balance, goal,
/// max_loss, number, to_addr, version, liveStats)
Owned strategy(Borrowed casino, Borrowed table, Borrowed currency, Borrowed base_unit,
               Borrowed initial_balance, Borrowed goal, Borrowed max_loss, Borrowed number, Borrowed to_addr,
               Borrowed version, Borrowed liveStats)
{
    live::Run run({casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                   version, liveStats});
    live::start_up(run);
    live::readiness_wait(run);
    if (live::live_stats(run)) {
        live::open_graph(run);
    }
    while (live::go_on(run)) {
        capi::check_signals();
        live::one_pass(run);
    }
    return live::close_out(run);
}

}  // namespace tessaro
