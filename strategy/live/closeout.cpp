// Tessaro_Strategy's close-out: the last records and graph update,
// the outcome label, the duration and date, the saved records, the e-mail
// report and the window's run.
#include "strategy/live/run.hpp"
#include "strategy/live/shadow.hpp"

#include <array>

namespace tessaro::live {

namespace {

/// The kernel's outcome label, as the constant that names it.
Borrowed outcome(const Run& run)
{
    const Constants& c = constants();
    Values v{{}, run};
    const live_kernel::Label label = live_kernel::label(v, run.balance, run.bet_amount);
    shadow::label(run, label);
    switch (label) {
    case live_kernel::Label::kWon:
        return c.won;
    case live_kernel::Label::kLost:
        return c.lost;
    case live_kernel::Label::kTableLimit:
        return c.table_limit;
    default:
        return c.tied;
    }
}

}  // namespace

Owned close_out(Run& run)
{
    const Constants& c = constants();
    const Arguments& a = run.a;

    // 1-2. The last records and the last graph update.
    capi::append(run.spins, capi::integer(run.spin - 1));
    capi::append(run.balances, run.balance);
    if (live_stats(run)) {
        update_graph(run, c.int0, false);
    }

    // 3. The label replaces the last number in `result`.
    Owned result = Owned::ref(outcome(run));

    // 4. total_time = Borvane.format_time(int(end - start))
    Owned end = service(c.time, c.time);
    Owned format_time = borvane_op(c.format_time);
    Owned total_time = capi::call(format_time, capi::to_int(capi::sub(end, run.start)));

    // 5. formatted_date = datetime.now().date().strftime("%d/%m/%Y")
    Owned current_date = capi::call_method(service(c.datetime, c.now), c.date);
    Owned formatted_date = capi::call_method(current_date, c.strftime, c.date_format);

    // 6-7. The balance records, then the nine-item data record, made anew.
    borvane(c.save_balance, run.spins);
    borvane(c.save_balance, run.balances);
    borvane(c.save_data, capi::list(formatted_date, a.casino, c.display_name, a.base_unit,
                                    run.initial_balance, run.goal, run.balance, result, total_time));

    // 8. The report: eleven values by position, the sender by keyword.
    Owned send_email = capi::getattr(lookup(c.Borvane), c.send_email);
    std::array<Borrowed, 12> values = {
        a.casino,    a.table,  a.to_addr,  result,         a.currency, a.base_unit, run.initial_balance,
        run.balance, run.goal, total_time, c.display_name,
        c.sender,  // from_addr
    };
    capi::call_with_keywords(send_email, values, 11, c.send_email_kwnames);

    // 9-10. The window runs until it returns; then the call returns None.
    if (live_stats(run)) {
        capi::call_method(window(run), c.run);
    }
    return capi::none();
}

}  // namespace tessaro::live
