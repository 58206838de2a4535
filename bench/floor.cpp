// The floor of an estimate's cost: the module's native rules and draws for
// 1000 runs from a seeded generator, with no interpreter anywhere: the
// tables from the cache, the streak walk on the block-wise draws at the
// level TESSARO_SIMD names (else the best the processor runs), one loop.
//   analysis_floor SEED BASE_UNIT BALANCE GOAL LOSS [REPETITIONS]
// (floor_setup.hpp: the arguments and the line it prints).
#include "bench/floor_setup.hpp"

namespace {

floor_setup::Outcome estimate(const tessaro::analysis::RunTables& t, const tessaro::mt::State& start,
                              const tessaro::money::Rounder& round2)
{
    static tessaro::mt::Draws draws;
    draws.load(start);
    int yes = 0;
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    std::uint64_t budget = kAll;
    tessaro::analysis::Run run(t);
    tessaro::mt::Draws::Cursor at = draws.cursor();
    for (int i = 0; i < 1000; ++i) {
        run.restart();
        if (run.spins_next()) {
            run.play(draws, at, budget, round2);
        }
        yes += run.yes() ? 1 : 0;
    }
    draws.seek(at.pos);
    return {yes, kAll - budget, draws.state()};
}

}  // namespace

int main(int argc, char** argv)
{
    return floor_setup::run(argc, argv, estimate,
                            [] { return tessaro::mt::level_name(tessaro::mt::level()); });
}
