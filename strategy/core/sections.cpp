// get_section_and_bet_amount: the section of a number and the stake of a
// section bet at a progression step.
#include "core.hpp"
#include "wheel.hpp"

namespace tessaro {

namespace wheel {

namespace {
std::array<Resident, 37> g_numbers;
}

Borrowed number(int n) noexcept { return g_numbers[static_cast<std::size_t>(n)].borrow(); }

void make_numbers()
{
    for (int n = 0; n <= 36; ++n) {
        capi::keep_once(g_numbers[static_cast<std::size_t>(n)], [n] { return capi::integer(n); });
    }
}

}  // namespace wheel

namespace {

Resident g_int5, g_int9;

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
        return {c.orphelins, g_int5};
    }
    return {c.voisins, g_int9};
}

}  // namespace

void make_section_constants()
{
    wheel::make_numbers();
    capi::keep_once(g_int5, [] { return capi::integer(5); });
    capi::keep_once(g_int9, [] { return capi::integer(9); });
}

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

namespace tessaro {

void make_core_constants()
{
    make_fibo_constants();
    make_section_constants();
}

}  // namespace tessaro
