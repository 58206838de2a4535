// `add_code_after_line`: read a text file, insert a text after its first line
// that contains a target, write it back; failures are printed, not raised.
#include "merovel.hpp"

#include "../capi/flow.hpp"

namespace merovel {

namespace {

struct PatchConstants {
    Resident r, w, readlines, writelines, endswith, rstrip, startswith, join;
    Resident line_feed, empty;
    Resident not_found_head, not_found_tail, error_head;
} g;

/// The file's lines: `with open(file_path, "r") as file: lines = file.readlines()`.
Owned read_lines(Borrowed file_path)
{
    Owned lines;
    Owned file = capi::call(open_builtin(), file_path, g.r);
    capi::with(file, [&](Borrowed f) { lines = capi::call_method(f, g.readlines); });
    if (!lines) {
        // __exit__ swallowed the read's error, so `lines` never got a value.
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'lines' where it is not associated with a value");
        throw capi::ErrorAlreadySet{};
    }
    return lines;
}

/// `with open(file_path, "w") as file: file.writelines(new_lines)`.
void write_lines(Borrowed file_path, Borrowed new_lines)
{
    Owned file = capi::call(open_builtin(), file_path, g.w);
    capi::with(file, [&](Borrowed f) { capi::call_method(f, g.writelines, new_lines); });
}

/// The copy of the file's lines with the insertion made, and where: the
/// index of the first matching line (which is also its index in the copy),
/// or -1 when no line matched.
struct Insertion {
    Owned new_lines;
    Py_ssize_t at = -1;

    bool found() const noexcept { return at >= 0; }
};

Insertion insert_after_first_match(Borrowed lines, Borrowed code_to_add, Borrowed target_line)
{
    Insertion result{capi::new_list()};
    Owned it = capi::iter(lines);
    for (Py_ssize_t index = 0; Owned line = capi::next(it); ++index) {
        capi::append(result.new_lines, line);
        // `target_line in line and not found`: the containment test runs on every line.
        if (capi::contains(line, target_line) && !result.found()) {
            if (capi::truth(capi::call_method(line, g.endswith, g.line_feed))) {
                Owned kept = capi::call_method(line, g.rstrip, g.line_feed);
                Py_ssize_t last = PyList_GET_SIZE(result.new_lines.get()) - 1;
                capi::require_status(PyList_SetItem(result.new_lines.get(), last, kept.release()));
            }
            capi::append(result.new_lines, code_to_add);
            result.at = index;
        }
    }
    return result;
}

/// A page written once already holds `code_to_add` right after the kept text
/// of its matching line: the line's own line feed, then the lines after it,
/// begin with `code_to_add`. Writing again would add a second copy.
bool already_added(Borrowed lines, const Insertion& insertion, Borrowed code_to_add)
{
    Owned line = Owned::steal(PySequence_GetItem(lines.get(), insertion.at));
    Owned kept = Owned::steal(PySequence_GetItem(insertion.new_lines.get(), insertion.at));
    Owned line_end = Owned::steal(
        PySequence_GetSlice(line.get(), capi::require_status(PyObject_Length(kept.get())), PY_SSIZE_T_MAX));
    Owned rest = Owned::steal(PySequence_GetSlice(lines.get(), insertion.at + 1, PY_SSIZE_T_MAX));
    Owned after = capi::add(line_end, capi::call_method(g.empty, g.join, rest));
    return capi::truth(capi::call_method(after, g.startswith, code_to_add));
}

/// Only a str can be written without cutting the page short: writelines
/// would fail on anything else after mode "w" has already emptied the file.
void require_text(Borrowed code_to_add)
{
    if (!PyUnicode_Check(code_to_add.get())) {
        PyErr_Format(PyExc_TypeError, "code_to_add must be str, not %.200s",
                     Py_TYPE(code_to_add.get())->tp_name);
        throw capi::ErrorAlreadySet{};
    }
}

void report_not_found(Borrowed target_line)
{
    Borrowed print = shell().print();  // read before the text is made, as Python does
    Owned shown = Owned::steal(PyObject_Str(target_line.get()));
    capi::call(print, capi::add(capi::add(g.not_found_head, shown), g.not_found_tail));
}

void patch(Borrowed file_path, Borrowed code_to_add, Borrowed target_line)
{
    Owned lines = read_lines(file_path);
    Insertion insertion = insert_after_first_match(lines, code_to_add, target_line);
    if (!insertion.found()) {
        report_not_found(target_line);
        return;
    }
    require_text(code_to_add);
    if (already_added(lines, insertion, code_to_add)) {
        return;
    }
    write_lines(file_path, insertion.new_lines);
}

/// `except Exception as e: print(f"An error occurred: {e}")`; anything
/// that is not an Exception (KeyboardInterrupt, SystemExit) stays raised.
void report_error()
{
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        throw capi::ErrorAlreadySet{};
    }
    Owned e = Owned::steal(PyErr_GetRaisedException());
    capi::Handling handling(e);
    Borrowed print = shell().print();  // read before the text is made, as Python does
    Owned shown = Owned::steal(PyObject_Format(e.get(), g.empty.get()));
    capi::call(print, capi::add(g.error_head, shown));
}

}  // namespace

void make_patch_constants()
{
    capi::keep_interned({{&g.r, "r"},
                         {&g.w, "w"},
                         {&g.readlines, "readlines"},
                         {&g.writelines, "writelines"},
                         {&g.endswith, "endswith"},
                         {&g.rstrip, "rstrip"},
                         {&g.startswith, "startswith"},
                         {&g.join, "join"},
                         {&g.line_feed, "\n"},
                         {&g.empty, ""},
                         {&g.not_found_head, "Target line '"},
                         {&g.not_found_tail, "' not found in file. Code not added."},
                         {&g.error_head, "An error occurred: "}});
    capi::make_flow_constants();
}

Owned add_code_after_line(Borrowed file_path, Borrowed code_to_add, Borrowed target_line)
{
    try {
        patch(file_path, code_to_add, target_line);
    }
    catch (...) {
        capi::ensure_python_error();
        report_error();
    }
    return capi::none();
}

}  // namespace merovel
