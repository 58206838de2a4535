// click_on_section: the click points of every supported table's sections on a
// 1366 x 768 reference screen, scaled to the screen the table is shown on.
#include "../shell/tessaro.hpp"

#include <array>
#include <optional>

namespace tessaro {

namespace {

struct Point {
    int x, y;
};

struct Group {
    std::array<const char*, 6> tables;  // null-terminated when shorter
    Point tier, orphelins, voisins;
    std::optional<Point> other;  // none: the call answers "error"
};

const std::array<Group, 3> kGroups = {{
    {{"BCGame Roulette", "Immersive Roulette", "Roulette", "Instant Roulette", "French Roulette Gold",
      "Ruleta en Espanol"},
     {1082, 666},
     {1157, 666},
     {1216, 666},
     Point{1276, 666}},
    {{"Pragmatic Roulette Classic"}, {297, 582}, {213, 582}, {151, 582}, Point{88, 582}},
    {{"StakeUs Roulette", "Live88 Roulette 1"}, {1250, 200}, {1250, 335}, {1250, 517}, std::nullopt},
}};

[[noreturn, gnu::cold, gnu::noinline]] void raise_unsupported_table(Borrowed table)
{
    PyErr_Format(PyExc_ValueError, "unsupported table: %R", table.get());
    throw capi::ErrorAlreadySet{};
}

/// The group whose names hold `table`, testing the names in their order.
std::size_t group_of(Borrowed table)
{
    const std::vector<capi::Constant>& names = constants().table_names;
    std::size_t k = 0;  // the names follow each other, group by group
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        for (std::size_t t = 0; t < kGroups[g].tables.size() && kGroups[g].tables[t]; ++t) {
            if (capi::eq(table, names[k++])) {
                return g;
            }
        }
    }
    raise_unsupported_table(table);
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

std::vector<capi::Constant> make_table_names()
{
    std::vector<capi::Constant> names;
    for (const Group& group : kGroups) {
        for (std::size_t t = 0; t < group.tables.size() && group.tables[t]; ++t) {
            names.emplace_back(group.tables[t]);
        }
    }
    return names;
}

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
