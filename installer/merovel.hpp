// What the installer module's files share: its shell, the builtin `open`
// fetched at load, and the body of `add_code_after_line`.
#pragma once

#include "../capi/ops.hpp"
#include "../capi/shell.hpp"

namespace merovel {

using capi::Borrowed;
using capi::Owned;
using capi::Resident;

/// The installer module's shell and process-wide load state.
capi::ModuleShell& shell() noexcept;

/// The builtin `open`, fetched once by the load.
Borrowed open_builtin() noexcept;

/// The constants of the page patch, made by the load (idempotent).
void make_patch_constants();

/// Inserts `code_to_add` after the first line of the file that contains
/// `target_line`; reports failures by printing and always answers None.
Owned add_code_after_line(Borrowed file_path, Borrowed code_to_add, Borrowed target_line);

}  // namespace merovel
