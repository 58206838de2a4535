// The offline analysis's constants, made once at load, and its round(x, 2)
// where the native rounding leaves it to the interpreter.
#include "engine/mersenne.hpp"
#include "strategy/analysis/analysis.hpp"

#include <cstdlib>

namespace tessaro {

namespace analysis {

namespace {

capi::ConstantTable<Names> g_names;

double slow_round(double x, void*)
{
    return bridge::interpreter_round2(builtins().round, constants().int2, x);
}

}  // namespace

const Names& names() noexcept { return *g_names; }

money::Rounder interpreter_rounder() noexcept { return money::Rounder(slow_round, nullptr); }

std::array<capi::Constant, 6> make_group_lists()
{
    std::array<capi::Constant, 6> lists;
    for (std::size_t g = 0; g < lists.size(); ++g) {
        Owned list = capi::new_list();
        for (int number : kGroups[g]) {
            capi::append(list, capi::integer(number));
        }
        lists[g] = capi::Constant(std::move(list));
    }
    return lists;
}

Owned monitoring_get_tool()
{
    PyObject* monitoring = PySys_GetObject("monitoring");  // borrowed, or null without an error
    return monitoring ? capi::getattr(Borrowed(monitoring), capi::interned("get_tool")) : Owned{};
}

}  // namespace analysis

void make_analysis_constants() { analysis::g_names.build(); }

/// The instruction set of the draws: the best the processor runs, or the one
/// TESSARO_SIMD names (portable, sse2, avx2, avx512), read once at load; a name that
/// is unknown or that the processor lacks fails the load, so that a run
/// forced to a level is known to use it.
void choose_draw_level()
{
    analysis::read_explain_setting();
    const char* forced = std::getenv("TESSARO_SIMD");
    if (!mt::choose_level(forced)) {
        PyErr_Format(PyExc_ImportError,
                     "TESSARO_SIMD=%s: not a level this processor runs (portable, sse2, avx2, avx512)",
                     forced);
        throw capi::ErrorAlreadySet{};
    }
}

}  // namespace tessaro
