// The strategy's rules as one table of constants: the wheel, the live
// sections with their chip counts and settlement, the offline model's groups
// and progression, and the tables with their click points. Every part that
// plays by a rule reads it here: the live loop and the stake choice, both
// odds chains, the analysis tables and the draws. Plain C++, no interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::rules {

// --- the wheel -------------------------------------------------------------

/// The single-zero wheel's numbers 0..36.
inline constexpr int kNumbers = 37;

/// Its pockets in wheel order, from the zero.
inline constexpr std::array<int, kNumbers> kWheel = {0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6, 27, 13,
                                                     36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1, 20, 14,
                                                     31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};

/// Whether `n` is one of `numbers`.
template <std::size_t N>
constexpr bool contains(const std::array<int, N>& numbers, int n) noexcept
{
    for (int k : numbers) {
        if (k == n) {
            return true;
        }
    }
    return false;
}

// --- the live sections -----------------------------------------------------

/// The three sections in the order the stake choice tests them.
enum Section : int { kTier, kOrphelins, kVoisins, kSections };

/// Each section's numbers in the order they are tested. The stake choice
/// tests the first two and takes every other value as "voisins"; the
/// settlement tests all three.
inline constexpr std::array<int, 12> kTierNumbers = {33, 16, 24, 5, 10, 23, 8, 30, 11, 36, 13, 27};
inline constexpr std::array<int, 8> kOrphelinsNumbers = {1, 20, 14, 31, 9, 6, 34, 17};
inline constexpr std::array<int, 17> kVoisinsNumbers = {22, 18, 29, 7,  28, 12, 35, 3, 26,
                                                        0,  32, 15, 19, 4,  21, 2,  25};

/// The positions a section bet covers, one chip each: the stake is
/// fibo(counter) * chips * base_unit.
inline constexpr int kTierChips = 6;
inline constexpr int kOrphelinsChips = 5;
inline constexpr int kVoisinsChips = 9;
inline constexpr std::array<int, kSections> kChips = {kTierChips, kOrphelinsChips, kVoisinsChips};

/// The live run's first stake, before any section is chosen: a "voisins"
/// bet at counter 1.
inline constexpr int kFirstStakeChips = kVoisinsChips;

/// The close-out's "Table Limit" divides the last stake by the positions of
/// a "tier" bet, whatever section it is for.
inline constexpr int kTableLimitPositions = kTierChips;

/// Returns of a winning position, in units of fibo(counter) * base_unit,
/// stake included.
inline constexpr int kSplitFactor = 18;        // a split
inline constexpr int kOrphelinsTop = 36;       // orphelins 1 (a straight) and 17 (two splits)
inline constexpr int kCornerFactor = 9;        // voisins corner 25/26/28/29, per chip
inline constexpr int kTrioFactor = 12;         // voisins trio 0/2/3, per chip
inline constexpr int kCornerAndTrioChips = 2;  // the corner and the trio carry two chips each

inline constexpr std::array<int, 2> kOrphelinsTopNumbers = {1, 17};
inline constexpr std::array<int, 4> kCorner = {25, 26, 28, 29};
inline constexpr std::array<int, 3> kTrio = {0, 2, 3};

/// The section that the stake choice gives a number 0..36.
constexpr Section section_of(int n) noexcept
{
    if (contains(kTierNumbers, n)) {
        return kTier;
    }
    if (contains(kOrphelinsNumbers, n)) {
        return kOrphelins;
    }
    return kVoisins;
}

// --- the offline model -----------------------------------------------------

/// The progression: base units a number carries after k misses in a row. Its
/// length is also the number of misses in a row that ends a run.
inline constexpr int kSteps = 44;
inline constexpr std::array<int, kSteps> kProg = {1,   1,   1,   1,   1,   2,   2,   2,   3,    3,    4,
                                                  5,   6,   7,   8,   10,  12,  14,  17,  21,   25,   30,
                                                  36,  43,  52,  63,  75,  91,  109, 131, 158,  190,  228,
                                                  274, 330, 396, 477, 573, 689, 829, 996, 1198, 1440, 1732};

/// A spin covers the six numbers of one group, one sixth of the stake on
/// each; the number hit returns 36 times its sixth.
inline constexpr int kGroupCount = 6;
inline constexpr int kGroupSize = 6;
inline constexpr int kHitReturn = 36;

/// The six groups, each two runs of three pockets facing each other on the
/// wheel, in their stored order.
inline constexpr std::array<std::array<int, kGroupSize>, kGroupCount> kGroups = {{
    {5, 15, 16, 19, 24, 32},
    {1, 2, 4, 20, 21, 33},
    {9, 14, 17, 25, 31, 34},
    {6, 13, 18, 22, 27, 29},
    {7, 11, 12, 28, 30, 36},
    {3, 8, 10, 23, 26, 35},
}};

/// The group a run covers after a hit on group g: (g + 1) % 6.
constexpr int next_group(int g) noexcept { return g == kGroupCount - 1 ? 0 : g + 1; }

/// The group of number n, -1 for the zero, which is in none.
constexpr int group_of(int n) noexcept
{
    for (int g = 0; g < kGroupCount; ++g) {
        if (contains(kGroups[static_cast<std::size_t>(g)], n)) {
            return g;
        }
    }
    return -1;
}

// --- the tables with click points ------------------------------------------

/// A point on the reference screen.
struct Point {
    int x, y;
};

/// The screen the click points are measured on; click_on_section scales
/// them to the screen the table is shown on.
inline constexpr int kReferenceWidth = 1366;
inline constexpr int kReferenceHeight = 768;

/// A table that click_on_section has points for: its name, the point of
/// each section, and the point for any other section (none: the call
/// answers "error").
struct Table {
    const char* name;
    Point tier, orphelins, voisins;
    std::optional<Point> other;
};

/// The tables in the order click_on_section tests their names.
inline constexpr std::array<Table, 9> kTables = {{
    {"BCGame Roulette", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"Immersive Roulette", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"Roulette", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"Instant Roulette", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"French Roulette Gold", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"Ruleta en Espanol", {1082, 666}, {1157, 666}, {1216, 666}, Point{1276, 666}},
    {"Pragmatic Roulette Classic", {297, 582}, {213, 582}, {151, 582}, Point{88, 582}},
    {"StakeUs Roulette", {1250, 200}, {1250, 335}, {1250, 517}, std::nullopt},
    {"Live88 Roulette 1", {1250, 200}, {1250, 335}, {1250, 517}, std::nullopt},
}};

/// Their names, in the same order.
inline constexpr std::array<const char*, kTables.size()> kTableNames = [] {
    std::array<const char*, kTables.size()> names{};
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        names[t] = kTables[t].name;
    }
    return names;
}();

/// The table whose first number is drawn rather than read.
inline constexpr const char* kInstantTable = kTableNames[3];

// --- cross-checks ----------------------------------------------------------

namespace check {

/// The three section lists hold each number 0..36 exactly once, and the
/// stake choice's "every other value" is the voisins list.
constexpr bool sections_split_the_wheel() noexcept
{
    for (int n = 0; n < kNumbers; ++n) {
        const int in = (contains(kTierNumbers, n) ? 1 : 0) + (contains(kOrphelinsNumbers, n) ? 1 : 0) +
                       (contains(kVoisinsNumbers, n) ? 1 : 0);
        if (in != 1 || (section_of(n) == kVoisins) != contains(kVoisinsNumbers, n)) {
            return false;
        }
    }
    return true;
}

/// The "tier" numbers are the twelve consecutive pockets from 27 to 33,
/// listed from 33 back; the voisins are the seventeen from 22 past the zero
/// to 25.
constexpr bool sections_are_wheel_runs() noexcept
{
    for (std::size_t i = 0; i < kTierNumbers.size(); ++i) {
        if (kTierNumbers[i] != kWheel[22 - i]) {
            return false;
        }
    }
    for (std::size_t i = 0; i < kVoisinsNumbers.size(); ++i) {
        if (kVoisinsNumbers[i] != kWheel[(28 + i) % kNumbers]) {
            return false;
        }
    }
    return true;
}

/// The numbers with their own factors lie in their section (the live
/// kernel checks that every win lies in the section bet on).
constexpr bool factors_lie_in_the_section() noexcept
{
    for (int n : kOrphelinsTopNumbers) {
        if (section_of(n) != kOrphelins) {
            return false;
        }
    }
    for (int n : kCorner) {
        if (section_of(n) != kVoisins || contains(kTrio, n)) {
            return false;
        }
    }
    for (int n : kTrio) {
        if (section_of(n) != kVoisins) {
            return false;
        }
    }
    return true;
}

/// Group k is the (k+1)-th run of three pockets from the zero and the run
/// eighteen pockets on; the groups split 1..36 and leave out the zero.
constexpr bool groups_are_facing_runs() noexcept
{
    for (int g = 0; g < kGroupCount; ++g) {
        for (int i = 0; i < 3; ++i) {
            const int near = kWheel[static_cast<std::size_t>(1 + 3 * g + i)];
            const int far = kWheel[static_cast<std::size_t>(19 + 3 * g + i)];
            if (group_of(near) != g || group_of(far) != g) {
                return false;
            }
        }
    }
    int covered = 0;
    for (int n = 1; n < kNumbers; ++n) {
        covered += group_of(n) >= 0 ? 1 : 0;
    }
    return covered == kGroupCount * kGroupSize && group_of(0) == -1;
}

/// The stake after a hit is the first step's: prog[0] is one unit, and the
/// stakes of a losing streak never fall.
constexpr bool progression_starts_at_one() noexcept
{
    for (int k = 1; k < kSteps; ++k) {
        if (kProg[static_cast<std::size_t>(k)] < kProg[static_cast<std::size_t>(k - 1)]) {
            return false;
        }
    }
    return kProg[0] == 1;
}

/// The tables' names are all different, so the first that matches is the
/// only one; "Instant Roulette" is among them.
constexpr bool table_names_differ() noexcept
{
    for (std::size_t t = 0; t < kTables.size(); ++t) {
        for (std::size_t u = 0; u < t; ++u) {
            if (std::string_view(kTables[t].name) == kTables[u].name) {
                return false;
            }
        }
    }
    return std::string_view(kInstantTable) == "Instant Roulette";
}

constexpr bool on_the_screen(Point p) noexcept
{
    return p.x >= 0 && p.x < kReferenceWidth && p.y >= 0 && p.y < kReferenceHeight;
}

/// Every click point lies on the reference screen, and a table's sections
/// have points of their own.
constexpr bool points_on_the_screen() noexcept
{
    for (const Table& t : kTables) {
        const bool apart = (t.tier.x != t.orphelins.x || t.tier.y != t.orphelins.y) &&
                           (t.tier.x != t.voisins.x || t.tier.y != t.voisins.y) &&
                           (t.orphelins.x != t.voisins.x || t.orphelins.y != t.voisins.y);
        if (!apart || !on_the_screen(t.tier) || !on_the_screen(t.orphelins) || !on_the_screen(t.voisins) ||
            (t.other && !on_the_screen(*t.other))) {
            return false;
        }
    }
    return true;
}

}  // namespace check

static_assert(check::sections_split_the_wheel());
static_assert(check::sections_are_wheel_runs());
static_assert(check::factors_lie_in_the_section());
static_assert(check::groups_are_facing_runs());
static_assert(check::progression_starts_at_one());
static_assert(check::table_names_differ());
static_assert(check::points_on_the_screen());

}  // namespace tessaro::rules
