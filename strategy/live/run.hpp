// One live run of Tessaro_Strategy: its state, the names its steps use, and
// the helpers that the spin loop (loop.cpp) and the close-out (closeout.cpp)
// share.
#pragma once

#include "../shell/tessaro.hpp"

#include <cstddef>

namespace tessaro::live {

/// The interned names, texts and numbers of the live run, made at load.
struct Names {
    // Borvane's operations
    Resident is_light, mute, speak_message, max_bets, can_I_bet, bet_time_closed, result_check,
        find_best_combination, click_at_base_unit, format_time, save_balance, save_data, send_email;
    // Quorlin's window and its methods
    Resident LiveGraph, update_graph, keep_alive, run;
    // interpreter services
    Resident time, sleep, randint, now, date, strftime, items;
    // texts
    Resident live_stats_title, display_name, icon_path, instant_roulette, date_format, won, lost,
        table_limit, tied, class_getitem;
    // the sender of the e-mail report (the build setting TESSARO_SUPPORT_MAILBOX)
    // and the keyword names ("from_addr",) of send_email
    Resident sender, send_email_kwnames;
    // numbers
    Resident int7, int9, int12, int18, int36;
};
const Names& names() noexcept;

/// The values that one call of Tessaro_Strategy binds, by name.
struct Arguments {
    Borrowed casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version,
        liveStats;
};

/// The state of one live run, local to one call.
struct Run {
    Arguments a;

    Owned start;                          // time.time() at the start
    Owned initial_balance, max_loss, goal; // the arguments, rounded
    Owned balance;
    Owned counter;
    Owned bet_amount;
    Py_ssize_t spin = 1;                  // 1 + the number of results read
    Owned spins, balances;                // the run's own lists, handed to the host
    Owned window;                         // the graph window, when liveStats was true
    Owned result;                         // the last number read; none until the first
    Owned section;                        // none until the first section is chosen
    bool bet_waiting = false;             // a placed bet waits for its result
};

/// `Borvane.<op>`, with `Borvane` looked up and `op` read now. Python reads
/// the callable before it evaluates the arguments; calls whose arguments run
/// code take it first.
inline Owned borvane_op(Borrowed op) { return capi::getattr(lookup(constants().Borvane), op); }

/// Borvane.<op>(*args), for arguments that are values already.
template <class... Args>
Owned borvane(Borrowed op, const Args&... args)
{
    return capi::call(borvane_op(op), args...);
}

/// <module>.<attr>(*args), the module looked up by name now.
template <class... Args>
Owned service(Borrowed module, Borrowed attr, const Args&... args)
{
    return capi::call(capi::getattr(lookup(module), attr), args...);
}

/// time.sleep(seconds)
inline void sleep(Borrowed seconds) { service(constants().time, names().sleep, seconds); }

/// `if liveStats:` — the truth of the argument, asked at each use as Python does.
inline bool live_stats(const Run& run) { return capi::truth(run.a.liveStats); }

/// The graph window for a use under `if liveStats:`; UnboundLocalError when
/// liveStats was false when the window would have been made.
Borrowed window(const Run& run);

/// window.update_graph("Tessaro", spins, balances, amount), with the amount
/// rounded when `rounded` (after the method is read, as Python evaluates it);
/// then window.keep_alive().
void update_graph(const Run& run, Borrowed amount, bool rounded);

/// `Borvane.max_bets(casino, table)[0]`
Owned table_maximum(const Run& run);

/// The close-out, on the state that the loop left; returns None.
Owned close_out(Run& run);

}  // namespace tessaro::live
