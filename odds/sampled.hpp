// tessaro_odds.live_sampled: the sampled odds of a live run, for a setting
// past the exact chain's budget. Written on the limited C API alone.
#pragma once

#include <Python.h>

namespace tessaro::odds {

/// live_sampled(table, base_unit, initial_balance, goal, max_loss, table_max,
/// *, runs=None, precision=None, seconds=10.0, seed=0, threads=None).
PyObject* live_sampled(PyObject* self, PyObject* args, PyObject* kwargs);

/// The LiveSample type, made at the first call (at the module's load); a
/// borrowed reference that lives as long as the process.
PyObject* live_sample_type();

inline PyMethodDef live_sampled_method()
{
    return {"live_sampled", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(live_sampled)),
            METH_VARARGS | METH_KEYWORDS,
            "live_sampled(table, base_unit, initial_balance, goal, max_loss, table_max, *, runs=None, "
            "precision=None, seconds=10.0, seed=0, threads=None) -> LiveSample: the live odds sampled "
            "from many runs on threads of their own, with intervals at 99.9%"};
}

}  // namespace tessaro::odds
