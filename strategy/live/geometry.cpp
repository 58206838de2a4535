// click_on_section: the click points of every supported table's sections on
// the reference screen (the rules table's), scaled to the screen the table is
// shown on.
#include "engine/rules.hpp"
#include "strategy/shell/tessaro.hpp"

#include <optional>

namespace tessaro {

namespace {

using rules::Point;

/// The row of `table`, testing the names in their order.
const rules::Table& table_of(Borrowed table)
{
    return rules::kTables[bridge::supported_table(constants().table_names, table)];
}

std::optional<Point> point_of(const rules::Table& row, Borrowed section)
{
    const Constants& c = constants();
    if (capi::eq(section, c.tier)) {
        return row.tier;
    }
    if (capi::eq(section, c.orphelins)) {
        return row.orphelins;
    }
    if (capi::eq(section, c.voisins)) {
        return row.voisins;
    }
    return row.other;
}

/// reference * dimension / reference_dimension, as Python computes it.
Owned scaled(int reference, Borrowed dimension, Borrowed reference_dimension)
{
    return capi::truediv(capi::mul(capi::integer(reference), dimension), reference_dimension);
}

}  // namespace

Owned click_on_section(Borrowed /*casino*/, Borrowed table, Borrowed section)
{
    const Constants& c = constants();
    auto [screen_width, screen_height] =
        capi::unpack2(capi::call(capi::getattr(lookup(c.pyautogui), c.size)));
    std::optional<Point> point = point_of(table_of(table), section);
    if (!point) {
        return Owned::ref(c.error);
    }
    Owned x = scaled(point->x, screen_width, c.reference_width);
    Owned y = scaled(point->y, screen_height, c.reference_height);
    capi::call(capi::getattr(lookup(c.Borvane), c.click_at), x, y);
    // The width first, as Python evaluates the tuple's items.
    Owned half_width = capi::truediv(screen_width, c.int2);
    Owned half_height = capi::truediv(screen_height, c.int2);
    Owned centre = capi::tuple(half_width, half_height);
    capi::setattr(capi::getattr(lookup(c.Borvane), c.mouse_controller), c.position, centre);
    return capi::none();
}

}  // namespace tessaro
