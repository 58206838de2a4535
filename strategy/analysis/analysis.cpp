// The offline analysis: one simulated run, the estimate, the base unit search.
#include "../shell/tessaro.hpp"

namespace tessaro {

void make_analysis_constants() {}

namespace {
[[noreturn]] void not_yet(const char* what)
{
    PyErr_SetString(PyExc_NotImplementedError, what);
    throw capi::ErrorAlreadySet{};
}
}  // namespace

Owned simulator(Borrowed, Borrowed, Borrowed, Borrowed) { not_yet("Tessaro_Simulator"); }
Owned percentage(const capi::Bound<6>&) { not_yet("Tessaro_Percentage"); }
Owned optimal_base_unit(const capi::Bound<7>&) { not_yet("Tessaro_Optimal_Base_Unit"); }

}  // namespace tessaro
