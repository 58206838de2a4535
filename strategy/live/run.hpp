// One live run of Tessaro_Strategy: its state, the names its steps use, and
// the helpers that the spin loop (loop.cpp) and the close-out (closeout.cpp)
// share.
#pragma once

#include "strategy/core/values.hpp"
#include "strategy/shell/tessaro.hpp"

#include <cstddef>

namespace tessaro::live {

/// The values that one call of Tessaro_Strategy binds, by name.
struct Arguments {
    Borrowed casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version,
        liveStats;
};

/// The state of one live run, local to one call.
struct Run {
    explicit Run(const Arguments& arguments) noexcept : a(arguments) {}

    Arguments a;

    Owned start;                            // time.time() at the start
    Owned initial_balance, max_loss, goal;  // the arguments, rounded
    Owned balance;
    Owned counter;
    Owned bet_amount;
    Py_ssize_t spin = 1;       // 1 + the number of results read
    Owned spins, balances;     // the run's own lists, handed to the host
    Owned window;              // the graph window, when liveStats was true
    Owned result;              // the last number read; none until the first
    Owned section;             // none until the first section is chosen
    bool bet_waiting = false;  // a placed bet waits for its result
#if TESSARO_SHADOW
    // What the last decision's host calls answered, for the live shadow.
    mutable Owned seen_fibo, seen_maximum;
#endif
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
inline void sleep(Borrowed seconds) { service(constants().time, constants().sleep, seconds); }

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

/// The live kernel's values of one run: its rounded amounts, and the
/// table's maximum asked of the host at each use.
struct Values : wheel::PyOps {
    const Run& run;
    Borrowed base_unit() const noexcept { return run.a.base_unit; }
    Borrowed initial_balance() const noexcept { return run.initial_balance; }
    Borrowed max_loss() const noexcept { return run.max_loss; }
    Borrowed goal() const noexcept { return run.goal; }
#if TESSARO_SHADOW
    Owned fibo(Borrowed counter) const
    {
        Owned f = PyOps::fibo(counter);
        run.seen_fibo = Owned::ref(f);
        return f;
    }
    Owned table_maximum() const
    {
        Owned m = live::table_maximum(run);
        run.seen_maximum = Owned::ref(m);
        return m;
    }
#else
    Owned table_maximum() const { return live::table_maximum(run); }
#endif
};

/// The close-out, on the state that the loop left; returns None.
Owned close_out(Run& run);

}  // namespace tessaro::live
