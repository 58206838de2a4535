// The rules table as a dict of plain Python values, made anew at each call,
// so that what reads the rules in Python reads the very table the modules
// play by:
//     "wheel"            the pockets in wheel order, from the zero
//     "sections"         each section's numbers (in the order they are
//                        tested) and the chips a bet on it carries
//     "split_factor"     the return of a one-chip split, in units
//     "positions"        by section, the numbers with a return of their own,
//                        each with its factor and its chips, in the order
//                        the settlement tests them
//     "payouts"          by section, the return of each number 0..36, in
//                        units of fibo(counter) * base_unit (0: a loss)
//     "first_stake_chips", "table_limit_positions"
//     "tables"           by name, in the order they are tested, the click
//                        point of each section and of any other (None: the
//                        call answers "error")
//     "reference_screen" the (width, height) the click points are on
//     "instant_table"    the table whose first number is drawn
#include "odds/rules.hpp"

#include "capi/ops.hpp"
#include "engine/live_kernel.hpp"
#include "engine/rules.hpp"

#include <array>
#include <cstddef>

namespace tessaro::odds {

namespace {

using capi::Borrowed;
using capi::Owned;

void set(Borrowed dict, const char* key, Borrowed value)
{
    capi::require_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

template <std::size_t N>
Owned ints(const std::array<int, N>& numbers)
{
    Owned out = capi::new_list();
    for (int n : numbers) {
        capi::append(out, capi::integer(n));
    }
    return out;
}

Owned point(rules::Point p) { return capi::tuple(capi::integer(p.x), capi::integer(p.y)); }

constexpr std::array<const char*, rules::kSections> kSectionNames = {"tier", "orphelins", "voisins"};

/// {"numbers": [...], "factor": f, "chips": c}
template <std::size_t N>
Owned position(const std::array<int, N>& numbers, int factor, int chips)
{
    Owned out = capi::new_dict();
    set(out, "numbers", ints(numbers));
    set(out, "factor", capi::integer(factor));
    set(out, "chips", capi::integer(chips));
    return out;
}

Owned sections()
{
    const std::array<Owned, rules::kSections> numbers = {
        ints(rules::kTierNumbers), ints(rules::kOrphelinsNumbers), ints(rules::kVoisinsNumbers)};
    Owned out = capi::new_dict();
    for (int s = 0; s < rules::kSections; ++s) {
        Owned section = capi::new_dict();
        set(section, "numbers", numbers[static_cast<std::size_t>(s)]);
        set(section, "chips", capi::integer(rules::kChips[static_cast<std::size_t>(s)]));
        set(out, kSectionNames[static_cast<std::size_t>(s)], section);
    }
    return out;
}

Owned positions()
{
    Owned out = capi::new_dict();
    set(out, "tier", capi::new_list());
    set(out, "orphelins", capi::list(position(rules::kOrphelinsTopNumbers, rules::kOrphelinsTop, 1)));
    set(out, "voisins",
        capi::list(position(rules::kCorner, rules::kCornerFactor, rules::kCornerAndTrioChips),
                   position(rules::kTrio, rules::kTrioFactor, rules::kCornerAndTrioChips)));
    return out;
}

Owned payouts()
{
    Owned out = capi::new_dict();
    for (int s = 0; s < rules::kSections; ++s) {
        Owned row = capi::new_list();
        for (int n = 0; n < rules::kNumbers; ++n) {
            capi::append(row, capi::integer(live_kernel::return_factor(static_cast<rules::Section>(s), n)));
        }
        set(out, kSectionNames[static_cast<std::size_t>(s)], row);
    }
    return out;
}

Owned tables()
{
    Owned out = capi::new_dict();
    for (const rules::Table& t : rules::kTables) {
        Owned points = capi::new_dict();
        set(points, "tier", point(t.tier));
        set(points, "orphelins", point(t.orphelins));
        set(points, "voisins", point(t.voisins));
        set(points, "other", t.other ? point(*t.other) : capi::none());
        set(out, t.name, points);
    }
    return out;
}

}  // namespace

Owned rules_mapping()
{
    Owned out = capi::new_dict();
    set(out, "wheel", ints(rules::kWheel));
    set(out, "sections", sections());
    set(out, "split_factor", capi::integer(rules::kSplitFactor));
    set(out, "positions", positions());
    set(out, "payouts", payouts());
    set(out, "first_stake_chips", capi::integer(rules::kFirstStakeChips));
    set(out, "table_limit_positions", capi::integer(rules::kTableLimitPositions));
    set(out, "tables", tables());
    set(out, "reference_screen",
        capi::tuple(capi::integer(rules::kReferenceWidth), capi::integer(rules::kReferenceHeight)));
    set(out, "instant_table", capi::text(rules::kInstantTable));
    return out;
}

}  // namespace tessaro::odds
