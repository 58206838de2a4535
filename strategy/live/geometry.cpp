// click_on_section: the click points of every supported table's sections on a
// 1366 x 768 reference screen, scaled to the screen the table is shown on.
#include "engine/rules.hpp"
#include "strategy/shell/tessaro.hpp"

#include <array>
#include <optional>

namespace tessaro {

namespace {

struct Point {
    int x, y;
};

/// The click points of consecutive names of rules::kTableNames.
struct Group {
    std::size_t first, count;  // the names, as indexes
    Point tier, orphelins, voisins;
    std::optional<Point> other;  // none: the call answers "error"
};

constexpr std::array<Group, 3> kGroups = {{
    {0, 6, {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},  // BCGame Roulette .. Ruleta en Espanol
    {6, 1, {297, 582}, {213, 582}, {151, 582}, Point{88, 582}},       // Pragmatic Roulette Classic
    {7, 2, {1250, 200}, {1250, 335}, {1250, 517}, std::nullopt},      // StakeUs Roulette, Live88 Roulette 1
}};

/// The groups take the names in their order, each name once.
constexpr bool groups_cover_the_names() noexcept
{
    std::size_t next = 0;
    for (const Group& group : kGroups) {
        if (group.first != next || group.count == 0) {
            return false;
        }
        next += group.count;
    }
    return next == rules::kTableNames.size();
}
static_assert(groups_cover_the_names());

/// The group whose names hold `table`, testing the names in their order
/// (the groups take them in that order).
std::size_t group_of(Borrowed table)
{
    const std::size_t t = bridge::supported_table(constants().table_names, table);
    std::size_t g = 0;
    while (t >= kGroups[g].first + kGroups[g].count) {
        ++g;
    }
    return g;
}

std::optional<Point> point_of(const Group& group, Borrowed section)
{
    const Constants& c = constants();
    if (capi::eq(section, c.tier)) {
        return group.tier;
    }
    if (capi::eq(section, c.orphelins)) {
        return group.orphelins;
    }
    if (capi::eq(section, c.voisins)) {
        return group.voisins;
    }
    return group.other;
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
    const Group& group = kGroups[group_of(table)];
    std::optional<Point> point = point_of(group, section);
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
