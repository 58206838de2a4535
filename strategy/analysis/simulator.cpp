// Tessaro_Simulator: one run of the offline model, natively on the stock
// generator, else call for call as the rules read.
#include "strategy/analysis/analysis.hpp"
#include "strategy/analysis/native.hpp"

namespace tessaro {

namespace analysis {

namespace {

/// result = random.randint(0, 36), with `random` looked up now.
Owned spin()
{
    Owned module = lookup(constants().random);
    Owned randint = capi::getattr(module, constants().randint);
    return capi::call(randint, constants().int0, constants().int36);
}

}  // namespace

/// while balance >= initial_balance - max_loss + round(bet_amount, 2)
///       and balance < initial_balance + goal:
///     balance = round(balance - bet_amount, 2)
///     result = random.randint(0, 36)
///     if result in groups[group_index]:
///         balance = round(balance + 36 * round(bet_amount / 6, 2), 2)
///         bet_amount = round(6 * base_unit, 2)
///         group_index = (group_index + 1) % 6
///         counter = 0
///     else:
///         counter += 1
///         if counter >= len(prog): break
///         bet_amount = round(prog[counter] * 6 * base_unit, 2)
/// return "yes" if balance >= initial_balance + goal else "no"
Owned general_loop(Loop& s)
{
    const Names& n = names();
    // Small ints: the interpreter's shared objects, made once.
    const Owned group_size = capi::integer(rules::kGroupSize);
    const Owned hit_return = capi::integer(rules::kHitReturn);
    for (std::uint64_t spins = 1;; ++spins) {
        // The subtraction before the rounding, as Python evaluates the operands.
        Owned floor = capi::sub(s.initial_balance, s.max_loss);
        Owned margin = capi::add(floor, round2(s.bet));
        if (!capi::ge(s.balance, margin) || !capi::lt(s.balance, capi::add(s.initial_balance, s.goal))) {
            break;
        }
        s.balance = round2(capi::sub(s.balance, s.bet));
        Owned result = spin();
        if (capi::contains(n.groups[static_cast<std::size_t>(s.group)], result)) {
            Owned sixth = round2(capi::truediv(s.bet, group_size));
            s.balance = round2(capi::add(s.balance, capi::mul(hit_return, sixth)));
            s.bet = round2(capi::mul(group_size, s.base_unit));
            s.group = rules::next_group(s.group);
            s.counter = 0;
        }
        else {
            if (++s.counter >= rules::kSteps) {
                break;
            }
            Owned units = capi::integer(rules::kProg[static_cast<std::size_t>(s.counter)]);
            s.bet = round2(capi::mul(capi::mul(units, group_size), s.base_unit));
        }
        if (spins % 1024 == 0) {
            capi::check_signals();
        }
    }
    const bool yes = capi::ge(s.balance, capi::add(s.initial_balance, s.goal));
    return Owned::ref(yes ? n.yes : n.no);
}

Owned general_simulator(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    Loop s;
    s.initial_balance = round2(initial_balance);
    s.balance = s.initial_balance;
    s.max_loss = round2(max_loss);
    s.goal = round2(goal);
    s.base_unit = Owned::ref(base_unit);
    s.bet = round2(capi::mul(capi::integer(rules::kGroupSize), base_unit));
    return general_loop(s);
}

}  // namespace analysis

Owned simulator(Borrowed base_unit, Borrowed initial_balance, Borrowed goal, Borrowed max_loss)
{
    using namespace analysis;
    // The gate answers for the call; the runner asks it about the generator.
    const Permit<Money> money = simulator_call({base_unit, initial_balance, goal, max_loss});
    Gate why = money.why();
    if (money) {
        const std::shared_ptr<const RunTables> tables = cached_tables(*money, interpreter_rounder());
        NativeRunner runner(*tables, {base_unit, initial_balance, goal, max_loss});
        const std::optional<bool> yes = runner.run();
        if (yes) {
            explain("Tessaro_Simulator", Gate::Native);
            return Owned::ref(*yes ? names().yes : names().no);
        }
        why = runner.refusal();
    }
    explain("Tessaro_Simulator", why);
    return general_simulator(base_unit, initial_balance, goal, max_loss);
}

}  // namespace tessaro
