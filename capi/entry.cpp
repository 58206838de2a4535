// Translation of stray C++ exceptions at the interpreter boundary.
#include "entry.hpp"

#include <exception>
#include <stdexcept>

namespace capi {

void set_error_from_cxx() noexcept
{
    try {
        throw;
    }
    catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

}  // namespace capi
