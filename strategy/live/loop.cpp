// Tessaro_Strategy: the live spin loop and its close-out.
#include "../shell/tessaro.hpp"
#include "live.hpp"

namespace tessaro {

void make_loop_constants() {}

void make_live_constants()
{
    make_geometry_constants();
    make_loop_constants();
}

Owned strategy(const capi::Bound<11>&)
{
    PyErr_SetString(PyExc_NotImplementedError, "Tessaro_Strategy");
    throw capi::ErrorAlreadySet{};
}

}  // namespace tessaro
