// get_section_and_bet_amount: the section of a number and the stake of a
// section bet at a progression step.
#include "../shell/tessaro.hpp"
#include "wheel.hpp"

namespace tessaro {

namespace {

struct Choice {
    Borrowed section;
    Borrowed chips;  // positions the section bet covers
};

Choice classify(Borrowed result)
{
    const Constants& c = constants();
    if (wheel::in_list(result, wheel::kTier)) {
        return {c.tier, c.int6};
    }
    if (wheel::in_list(result, wheel::kOrphelins)) {
        return {c.orphelins, c.int5};
    }
    return {c.voisins, c.int9};
}

}  // namespace
/// section = the first list that holds `result`, else "voisins";
/// return section, round(fibo(counter) * chips * base_unit, 2)
Owned get_section_and_bet_amount(Borrowed result, Borrowed base_unit, Borrowed counter)
{
    Choice choice = classify(result);
    Owned units = capi::call(lookup(constants().fibo), counter);
    Owned stake = round2(capi::mul(capi::mul(units, choice.chips), base_unit));
    return capi::tuple(choice.section, stake);
}

}  // namespace tessaro
