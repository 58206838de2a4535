// Plays runs of the native analysis in every way it can play them, at every
// draw level the build has and the processor runs, and prints what each way
// gave:
//   walk   the streak walk on the block-wise draws (the estimate's road)
//   paused the same with a budget of a few spins, resumed until the end
//   spins  one spin at a time on the same draws
//   values the double-valued tables, one spin at a time
//   kernel the step kernel itself, one spin at a time: the definition the
//          other ways optimise
// Each case on stdin is one line: the four money values (i:INT or f:HEXFLOAT),
// the number of runs, and the generator state (624 words and the index).
// Each case gives one line per way and level:
//   LEVEL WAY ANSWERS INDEX HASH ENDS BALANCES
// ANSWERS is one y/n a run, HASH an FNV-1a hash of the words after the last
// run, ENDS how each run ended: 0 no spin, s inside a miss streak (a floor
// test), t at the target, 4 at the 44th miss; BALANCES the final balance of
// each run, i:INT or f:HEXFLOAT, joined by commas.
#include "engine/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tessaro;
using analysis::Num;

Num parse(const std::string& text)
{
    if (text.rfind("i:", 0) == 0) {
        return Num::of_int(std::strtoll(text.c_str() + 2, nullptr, 10));
    }
    return Num::of_float(std::strtod(text.c_str() + 2, nullptr));
}

double no_slow_round(double, void*)
{
    std::fprintf(stderr, "amount out of the driver's range\n");
    std::exit(2);
}

/// The mirror's draws taken one at a time, never looked at ahead.
struct OneByOne {
    mt::Draws& draws;
    bool take(int group) noexcept { return draws.take(group); }
};

std::uint64_t fnv(const mt::State& s)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (std::uint32_t w : s.words) {
        h = (h ^ w) * 1099511628211ULL;
    }
    return h;
}

char end_of(const analysis::Run& run, const analysis::RunTables& t, bool spun)
{
    if (!spun) {
        return '0';
    }
    if (run.counter() >= analysis::kSteps) {
        return '4';
    }
    return money::ge(run.balance(), t.target) ? 't' : 's';
}

template <class Play>
void play(const char* way, const analysis::RunTables& t, const mt::State& start, int runs, Play&& one)
{
    mt::Draws draws;
    draws.load(start);
    std::string answers, ends, balances;
    for (int i = 0; i < runs; ++i) {
        analysis::Run run(t);
        const bool spun = run.spins_next();
        if (spun) {
            one(run, draws);
        }
        answers += run.yes() ? 'y' : 'n';
        ends += end_of(run, t, spun);
        const Num b = run.balance();
        char text[64];
        if (b.is_int) {
            std::snprintf(text, sizeof text, "%si:%lld", i ? "," : "", static_cast<long long>(b.i));
        }
        else {
            std::snprintf(text, sizeof text, "%sf:%a", i ? "," : "", b.d);
        }
        balances += text;
    }
    const mt::State after = draws.state();
    std::printf("%s %s %s %d %llu %s %s\n", mt::level_name(mt::level()), way, answers.c_str(), after.index,
                static_cast<unsigned long long>(fnv(after)), ends.c_str(), balances.c_str());
}

/// The runs played by the step kernel alone, on the draws taken one by one.
void play_kernel(const analysis::RunTables& t, const mt::State& start, int runs, const money::Rounder& round2)
{
    namespace kernel = analysis::kernel;
    const kernel::Setting s = analysis::setting_of(t);
    mt::Draws draws;
    draws.load(start);
    std::string answers, ends, balances;
    for (int i = 0; i < runs; ++i) {
        kernel::State r = kernel::start(s, round2);
        const bool spun = kernel::spins_next(s, r, round2);
        while (kernel::spins_next(s, r, round2)) {
            r = kernel::spin(s, r, draws.take(r.group), round2);
        }
        answers += kernel::yes(s, r) ? 'y' : 'n';
        ends += !spun ? '0' : r.counter >= analysis::kSteps ? '4' : kernel::yes(s, r) ? 't' : 's';
        char text[64];
        if (r.balance.is_int) {
            std::snprintf(text, sizeof text, "%si:%lld", i ? "," : "", static_cast<long long>(r.balance.i));
        }
        else {
            std::snprintf(text, sizeof text, "%sf:%a", i ? "," : "", r.balance.d);
        }
        balances += text;
    }
    const mt::State after = draws.state();
    std::printf("%s kernel %s %d %llu %s %s\n", mt::level_name(mt::level()), answers.c_str(), after.index,
                static_cast<unsigned long long>(fnv(after)), ends.c_str(), balances.c_str());
}

}  // namespace

int main()
{
    const money::Rounder round2(no_slow_round, nullptr);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string b, i, g, l;
        int runs = 0;
        in >> b >> i >> g >> l >> runs;
        mt::State start;
        for (auto& w : start.words) {
            in >> w;
        }
        in >> start.index;
        const auto tables = analysis::make_tables({parse(b), parse(i), parse(g), parse(l)}, round2);
        const analysis::RunTables& t = *tables;
        auto values = std::make_unique<analysis::RunTables>(t);
        values->cents_ok = false;
        for (const mt::Level level : mt::kLevels) {
            if (!mt::choose_level(mt::level_name(level))) {
                continue;
            }
            play("walk", t, start, runs, [&](analysis::Run& run, mt::Draws& d) {
                std::uint64_t budget = ~std::uint64_t{0};
                run.play(d, budget, round2);
            });
            play("paused", t, start, runs, [&](analysis::Run& run, mt::Draws& d) {
                for (std::uint64_t step = 1;; step = step % 50 + 7) {
                    std::uint64_t budget = step;
                    if (run.play(d, budget, round2) == analysis::Step::Finished) {
                        break;
                    }
                }
            });
            play("spins", t, start, runs, [&](analysis::Run& run, mt::Draws& d) {
                OneByOne one{d};
                std::uint64_t budget = ~std::uint64_t{0};
                run.play(one, budget, round2);
            });
            play_kernel(t, start, runs, round2);
            if (t.cents_ok) {
                play("values", *values, start, runs, [&](analysis::Run& run, mt::Draws& d) {
                    OneByOne one{d};
                    std::uint64_t budget = ~std::uint64_t{0};
                    run.play(one, budget, round2);
                });
            }
        }
        std::printf("end\n");
        std::fflush(stdout);
    }
    return 0;
}
