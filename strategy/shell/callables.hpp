// Registration and argument binding of the strategy module's callables.
#pragma once

#include "capi/shell.hpp"

namespace tessaro {

/// Creates the parameter names of every callable (part of the constants).
void make_parameter_names();

/// Binds the seven callables in the module namespace, in their order.
void bind_callables(capi::ModuleShell& s);

/// Whether `f` is the function object this module made for its callable
/// `name` (by its method definition, not by the names it carries).
bool is_own_callable(capi::Borrowed f, const char* name) noexcept;

}  // namespace tessaro
