// Tessaro_Strategy: start-up, the readiness wait, the graph window and the
// live spin loop with its settlement. The close-out is in closeout.cpp.
//
// Every step below may run arbitrary Python code: each host service, `fibo`,
// `get_section_and_bet_amount`, `click_on_section`, `time`, `random` and
// `datetime` is looked up by name in the module namespace at each use, and
// every comparison and arithmetic operation is the interpreter's own.
#include "live.hpp"
#include "run.hpp"

#include "../core/wheel.hpp"

namespace tessaro {

namespace live {

namespace {

Names g_names;

constexpr std::array<int, 4> kCorner = {25, 26, 28, 29};  // voisins: the corner, two chips
constexpr std::array<int, 3> kTrio = {0, 2, 3};           // voisins: the trio, two chips

[[noreturn, gnu::cold, gnu::noinline]] void raise_not_subscriptable(Borrowed obj)
{
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(obj.get())->tp_name);
    throw capi::ErrorAlreadySet{};
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_no_window()
{
    PyErr_SetString(PyExc_UnboundLocalError,
                    "cannot access local variable 'graph' where it is not associated with a value");
    throw capi::ErrorAlreadySet{};
}

/// obj[0], with "'%.200s' object is not subscriptable" for every
/// value that takes no index. The interpreter gives that message itself for
/// every object but a class, for which it says "type '%.200s' is not
/// subscriptable"; a class is therefore handled here, the way the
/// interpreter handles it (its metaclass's __getitem__, else its own
/// __class_getitem__), with that message when it has neither.
Owned item0(Borrowed obj)
{
    PyObject* o = obj.get();
    PyTypeObject* type = Py_TYPE(o);
    bool subscriptable = (type->tp_as_mapping && type->tp_as_mapping->mp_subscript) ||
                         (type->tp_as_sequence && type->tp_as_sequence->sq_item);
    if (!subscriptable && PyType_Check(o)) {
        PyObject* method = nullptr;
        capi::require_status(_PyObject_LookupAttr(o, g_names.class_getitem.get(), &method));
        if (method == nullptr) {
            raise_not_subscriptable(obj);
        }
        return capi::call(Owned::steal(method), constants().int0);
    }
    return capi::item(obj, constants().int0);
}

/// fibo(counter), `fibo` looked up now.
Owned fibo_of(Borrowed counter) { return capi::call(lookup(constants().fibo), counter); }

/// ((factor × fibo(counter)) × base_unit) rounded, the integer factor first.
Owned payout(Borrowed factor, const Run& run)
{
    return round2(capi::mul(capi::mul(factor, fibo_of(run.counter)), run.a.base_unit));
}

/// (((factor × fibo(counter)) × 2) × base_unit) rounded: a two-chip position.
Owned payout_two_chips(Borrowed factor, const Run& run)
{
    Owned chips = capi::mul(capi::mul(factor, fibo_of(run.counter)), constants().int2);
    return round2(capi::mul(chips, run.a.base_unit));
}

/// (section, bet_amount) = get_section_and_bet_amount(result, base_unit, counter)
void choose_next(Run& run)
{
    Owned choice =
        capi::call(lookup(constants().get_section_and_bet_amount), run.result, run.a.base_unit, run.counter);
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
    run.start = service(c.time, g_names.time);
    run.initial_balance = round2(run.a.initial_balance);
    run.balance = run.initial_balance;
    run.max_loss = round2(run.a.max_loss);
    run.goal = round2(run.a.goal);
    run.counter = Owned::ref(c.int1);
    run.bet_amount = round2(capi::mul(g_names.int9, run.a.base_unit));
    run.spin = 1;
    run.spins = capi::new_list();
    run.balances = capi::new_list();
}

/// While the table is light: mute once, and the two spoken messages 7 s
/// apart once; later turns only ask `is_light` again, with no pause.
void readiness_wait(const Run& run)
{
    bool mute_called = false;
    bool message_told = false;
    while (capi::truth(borvane(g_names.is_light, run.a.casino, run.a.table))) {
        if (!mute_called) {
            borvane(g_names.mute, run.a.casino, run.a.table);
            mute_called = true;
        }
        if (!message_told) {
            borvane(g_names.speak_message);
            sleep(g_names.int7);
            borvane(g_names.speak_message);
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
    run.window = service(c.Quorlin, g_names.LiveGraph, g_names.live_stats_title, g_names.display_name,
                         g_names.icon_path, run.initial_balance);
    Owned xs = capi::list(c.int0);
    Owned ys = capi::list(run.initial_balance);
    capi::call_method(run.window, g_names.update_graph, g_names.display_name, xs, ys, c.int0);
    capi::call_method(run.window, g_names.keep_alive);
}

// --- the spin loop ---------------------------------------------------------

/// The loop condition, its three parts from left to right:
///     balance >= (initial_balance - max_loss) + bet_amount
///     and balance < initial_balance + goal
///     and fibo(counter) * base_unit <= Borvane.max_bets(casino, table)[0]
bool go_on(const Run& run)
{
    Owned margin = capi::add(capi::sub(run.initial_balance, run.max_loss), run.bet_amount);
    if (!capi::ge(run.balance, margin)) {
        return false;
    }
    if (!capi::lt(run.balance, capi::add(run.initial_balance, run.goal))) {
        return false;
    }
    Owned unit = capi::mul(fibo_of(run.counter), run.a.base_unit);  // fibo before max_bets
    return capi::le(unit, table_maximum(run));
}

/// The first number: drawn on "Instant Roulette", read on every other table.
Owned first_number(const Run& run)
{
    const Constants& c = constants();
    if (capi::eq(run.a.table, g_names.instant_roulette)) {
        return service(c.random, g_names.randint, c.int1, g_names.int36);
    }
    return borvane(g_names.result_check, run.a.casino, run.a.table, c.int1);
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
    Owned find_best_combination = borvane_op(g_names.find_best_combination);
    Owned unit = round2(capi::mul(fibo_of(run.counter), a.base_unit));
    Owned unit_counts_dict =
        capi::call(find_best_combination, a.casino, a.table, a.currency, unit, a.version);
    Owned pairs = capi::iter(capi::call_method(unit_counts_dict, g_names.items));
    while (Owned pair = capi::next(pairs)) {
        auto [base_unit_1, count] = capi::unpack2(pair);
        borvane(g_names.click_at_base_unit, a.casino, a.table, a.currency, base_unit_1, run.balance,
                run.initial_balance, a.version);
        Owned clicks = capi::iter(capi::call(builtins().range, count));
        while (Owned click = capi::next(clicks)) {
            capi::call(lookup(c.click_on_section), a.casino, a.table, run.section);
            sleep(c.float001);
        }
    }
}

/// The settlement table, row by row; the first row whose condition holds
/// applies. A win adds the rounded return, rounds the balance and sets
/// counter to 1; a loss adds 1 to counter.
void settle(Run& run)
{
    const Constants& c = constants();
    const Names& n = g_names;
    Borrowed result = run.result;
    auto bet_on = [&](const auto& numbers, Borrowed name) {
        return wheel::in_list(result, numbers) && capi::eq(run.section, name);
    };
    auto is = [&](int k) { return capi::eq(result, wheel::number(k)); };

    Owned gain;
    if (bet_on(wheel::kTier, c.tier)) {
        gain = payout(n.int18, run);
    }
    else if (bet_on(wheel::kOrphelins, c.orphelins) && (is(1) || is(17))) {
        gain = payout(n.int36, run);
    }
    else if (bet_on(wheel::kOrphelins, c.orphelins)) {
        gain = payout(n.int18, run);
    }
    else if (bet_on(wheel::kVoisins, c.voisins) && wheel::in_list(result, kCorner)) {
        gain = payout_two_chips(n.int9, run);
    }
    else if (bet_on(wheel::kVoisins, c.voisins) && wheel::in_list(result, kTrio)) {
        gain = payout_two_chips(n.int12, run);
    }
    else if (bet_on(wheel::kVoisins, c.voisins)) {
        gain = payout(n.int18, run);
    }
    else {
        run.counter = capi::add(run.counter, c.int1);
        return;
    }
    run.balance = round2(capi::add(run.balance, gain));
    run.counter = Owned::ref(c.int1);
}

/// Step 4 of a pass, run when bet_time_closed and then can_I_bet answered
/// true: the number read, the settlement and the next section and stake.
void result_phase(Run& run)
{
    run.spin += 1;
    run.result = borvane(g_names.result_check, run.a.casino, run.a.table, constants().int1);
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
    const Arguments& a = run.a;
    if (capi::truth(borvane(g_names.can_I_bet, a.casino, a.table))) {
        betting_phase(run);
        run.bet_waiting = true;
        // The stake is booked only on a pass that placed the bet: money that
        // was never bet is never debited.
        run.balance = round2(capi::sub(run.balance, round2(run.bet_amount)));
    }
    sleep(constants().int1);
    if (capi::truth(borvane(g_names.bet_time_closed, a.casino, a.table)) &&
        capi::truth(borvane(g_names.can_I_bet, a.casino, a.table))) {
        result_phase(run);
    }
    // No "first pass" flag: the first number is tied to "no section chosen
    // yet", which holds on the first pass and only until a number is read.
}

}  // namespace

const Names& names() noexcept { return g_names; }

Borrowed window(const Run& run)
{
    if (!run.window) {
        raise_no_window();
    }
    return run.window;
}

void update_graph(const Run& run, Borrowed amount, bool rounded)
{
    Borrowed w = window(run);
    Owned method = capi::getattr(w, g_names.update_graph);
    capi::call(method, g_names.display_name, run.spins, run.balances,
               rounded ? round2(amount) : Owned::ref(amount));
    capi::call_method(w, g_names.keep_alive);
}

Owned table_maximum(const Run& run) { return item0(borvane(g_names.max_bets, run.a.casino, run.a.table)); }

}  // namespace live

void make_loop_constants()
{
    live::Names& n = live::g_names;
    capi::keep_interned({{&n.is_light, "is_light"},
                         {&n.mute, "mute"},
                         {&n.speak_message, "speak_message"},
                         {&n.max_bets, "max_bets"},
                         {&n.can_I_bet, "can_I_bet"},
                         {&n.bet_time_closed, "bet_time_closed"},
                         {&n.result_check, "result_check"},
                         {&n.find_best_combination, "find_best_combination"},
                         {&n.click_at_base_unit, "click_at_base_unit"},
                         {&n.format_time, "format_time"},
                         {&n.save_balance, "save_balance"},
                         {&n.save_data, "save_data"},
                         {&n.send_email, "send_email"},
                         {&n.LiveGraph, "LiveGraph"},
                         {&n.update_graph, "update_graph"},
                         {&n.keep_alive, "keep_alive"},
                         {&n.run, "run"},
                         {&n.time, "time"},
                         {&n.sleep, "sleep"},
                         {&n.randint, "randint"},
                         {&n.now, "now"},
                         {&n.date, "date"},
                         {&n.strftime, "strftime"},
                         {&n.items, "items"},
                         {&n.live_stats_title, "Live Stats"},
                         {&n.display_name, "Tessaro"},
                         {&n.icon_path, "assets/Borvane_logo.ico"},
                         {&n.instant_roulette, "Instant Roulette"},
                         {&n.date_format, "%d/%m/%Y"},
                         {&n.won, "Won"},
                         {&n.lost, "Lost"},
                         {&n.table_limit, "Table Limit"},
                         {&n.tied, "Tied"},
                         {&n.class_getitem, "__class_getitem__"},
                         {&n.sender, TESSARO_SUPPORT_MAILBOX}});
    capi::keep_once(n.send_email_kwnames, [] { return capi::tuple(capi::interned("from_addr")); });
    for (auto [slot, value] :
         {std::pair{&n.int7, 7}, {&n.int9, 9}, {&n.int12, 12}, {&n.int18, 18}, {&n.int36, 36}}) {
        capi::keep_once(*slot, [v = value] { return capi::integer(v); });
    }
}

void make_live_constants()
{
    make_geometry_constants();
    make_loop_constants();
}

/// Tessaro_Strategy(casino, table, currency, base_unit, initial_balance, goal,
/// max_loss, number, to_addr, version, liveStats)
Owned strategy(const capi::Bound<11>& args)
{
    live::Run run{
        {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9], args[10]}};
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
