// get_section_and_bet_amount: the section of a number and the stake of a
// section bet at a progression step.
#include "strategy/core/values.hpp"
#include "strategy/core/wheel.hpp"
#include "strategy/shell/tessaro.hpp"

namespace tessaro {

namespace {

struct Choice {
    Borrowed section;
    int chips;  // positions the section bet covers
};

Choice classify(Borrowed result)
{
    const Constants& c = constants();
    if (wheel::in_list(result, rules::kTierNumbers)) {
        return {c.tier, rules::kTierChips};
    }
    if (wheel::in_list(result, rules::kOrphelinsNumbers)) {
        return {c.orphelins, rules::kOrphelinsChips};
    }
    return {c.voisins, rules::kVoisinsChips};
}

/// The stake's one amount.
struct StakeValues : wheel::PyOps {
    Borrowed base_unit_;
    Borrowed base_unit() const noexcept { return base_unit_; }
};

}  // namespace
/// section = the first list that holds `result`, else "voisins";
/// return section, round(fibo(counter) * chips * base_unit, 2)
Owned get_section_and_bet_amount(Borrowed result, Borrowed base_unit, Borrowed counter)
{
    Choice choice = classify(result);
    Owned stake = live_kernel::stake(StakeValues{{}, base_unit}, choice.chips, counter);
    return capi::tuple(choice.section, stake);
}

}  // namespace tessaro
