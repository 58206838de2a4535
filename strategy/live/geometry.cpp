// click_on_section: the click points of every supported table's sections on a
// 1366 x 768 reference screen, scaled to the screen the table is shown on.
#include "../shell/tessaro.hpp"
#include "live.hpp"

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

struct Names {
    std::array<std::array<Resident, 6>, 3> tables;
    Resident pyautogui, size, click_at, mouse_controller, position, error, width, height;
};
Names g;

[[noreturn, gnu::cold, gnu::noinline]] void raise_unsupported_table(Borrowed table)
{
    PyErr_Format(PyExc_ValueError, "unsupported table: %R", table.get());
    throw capi::ErrorAlreadySet{};
}

/// The group whose names hold `table`, testing the names in their order.
std::size_t group_of(Borrowed table)
{
    for (std::size_t g_i = 0; g_i < kGroups.size(); ++g_i) {
        for (std::size_t t = 0; t < kGroups[g_i].tables.size() && kGroups[g_i].tables[t]; ++t) {
            if (capi::eq(table, g.tables[g_i][t])) {
                return g_i;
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

void make_geometry_constants()
{
    for (std::size_t gi = 0; gi < kGroups.size(); ++gi) {
        for (std::size_t t = 0; t < kGroups[gi].tables.size() && kGroups[gi].tables[t]; ++t) {
            capi::keep_interned(g.tables[gi][t], kGroups[gi].tables[t]);
        }
    }
    capi::keep_interned(g.pyautogui, "pyautogui");
    capi::keep_interned(g.size, "size");
    capi::keep_interned(g.click_at, "click_at");
    capi::keep_interned(g.mouse_controller, "mouse_controller");
    capi::keep_interned(g.position, "position");
    capi::keep_interned(g.error, "error");
    capi::keep_once(g.width, [] { return capi::integer(1366); });
    capi::keep_once(g.height, [] { return capi::integer(768); });
}

Owned click_on_section(Borrowed /*casino*/, Borrowed table, Borrowed section)
{
    const Constants& c = constants();
    auto [screen_width, screen_height] =
        capi::unpack2(capi::call(capi::getattr(lookup(g.pyautogui), g.size)));
    const Group& group = kGroups[group_of(table)];
    std::optional<Point> point = point_of(group, section);
    if (!point) {
        return Owned::ref(g.error);
    }
    Owned x = scaled(point->x, screen_width, g.width);
    Owned y = scaled(point->y, screen_height, g.height);
    capi::call(capi::getattr(lookup(c.Borvane), g.click_at), x, y);
    Owned centre = capi::tuple(capi::truediv(screen_width, c.int2), capi::truediv(screen_height, c.int2));
    capi::setattr(capi::getattr(lookup(c.Borvane), g.mouse_controller), g.position, centre);
    return capi::none();
}

}  // namespace tessaro
