// `add_code_after_line`: read a text file, insert a text after its first line
// that contains a target, put the new text in its place whole; failures are
// printed, not raised, and leave the file as it was.
#include "merovel.hpp"

#include "../capi/flow.hpp"

#include <algorithm>
#include <utility>

namespace merovel {

namespace {

/// The file's lines: `with open(file_path, "r") as file: lines = file.readlines()`.
Owned read_lines(Borrowed file_path)
{
    const Constants& c = constants();
    Owned lines;
    Owned file = capi::call(open_builtin(), file_path, c.r);
    capi::with(file, [&](Borrowed f) { lines = capi::call_method(f, c.readlines); });
    if (!lines) {
        // __exit__ swallowed the read's error, so `lines` never got a value.
        PyErr_SetString(PyExc_UnboundLocalError,
                        "cannot access local variable 'lines' where it is not associated with a value");
        throw capi::ErrorAlreadySet{};
    }
    return lines;
}

// --- the os module ------------------------------------------------------------

/// os.<name>, with `os` looked up in the module namespace now.
Owned os_attr(Borrowed name) { return capi::getattr(shell().lookup(constants().os), name); }

/// os.<name>(*args)
template <class... Args>
Owned os_call(Borrowed name, const Args&... args)
{
    Owned f = os_attr(name);
    return capi::call(f, args...);
}

/// os.path.<name>(*args)
template <class... Args>
Owned os_path_call(Borrowed name, const Args&... args)
{
    const Constants& c = constants();
    Owned f = capi::getattr(os_attr(c.path), name);
    return capi::call(f, args...);
}

/// Runs `step`; when it raises an Exception, that exception is taken and
/// returned instead (anything else stays raised).
template <class Step>
Owned caught(Step&& step)
{
    try {
        step();
        return {};
    }
    catch (...) {
        capi::ensure_python_error();
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            throw;
        }
        return Owned::steal(PyErr_GetRaisedException());
    }
}

/// Calls `cleanup` while an error may be in flight: the error stays the
/// one raised, and whatever the cleanup raises is dropped.
template <class Cleanup>
void quietly(Cleanup&& cleanup) noexcept
{
    capi::ErrorScope in_flight;
    try {
        cleanup();
    }
    catch (...) {
        PyErr_Clear();
    }
}

/// a.st_dev == b.st_dev and a.st_ino == b.st_ino, for two stat results.
bool same_file(Borrowed a, Borrowed b)
{
    const Constants& c = constants();
    auto same = [&](Borrowed field) {
        Owned left = capi::getattr(a, field);
        Owned right = capi::getattr(b, field);
        return capi::eq(left, right);
    };
    return same(c.st_dev) && same(c.st_ino);
}

// --- the lock ----------------------------------------------------------------

/// An advisory lock on the page, held from before the read until the new
/// page is in place, so that installers starting together patch one after
/// the other and each sees what the one before it wrote. It is taken on the
/// page itself, opened for writing; a page replaced while its lock was
/// awaited is opened and locked again. Where the page cannot be opened for
/// writing, no lock is taken: the read goes on and reports what it finds,
/// and the error of the open is raised only when the page is to be written,
/// as the write would have raised it. Where the platform or the file system
/// has no advisory locks, the patch runs unlocked.
class PageLock {
public:
    explicit PageLock(Borrowed file_path)
    {
        for (;;) {
            Owned fd;
            open_error_ = caught([&] {
                Owned flags = os_attr(constants().read_write);
                fd = os_call(constants().open, file_path, flags);
            });
            if (open_error_ || !lock(fd, file_path)) {
                return;
            }
        }
    }
    ~PageLock()
    {
        if (fd_) {
            quietly([&] { os_call(constants().close, fd_); });
        }
    }
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

    /// Raises the error of opening the page for writing, if there was one.
    void require_writable()
    {
        if (open_error_) {
            PyErr_SetRaisedException(open_error_.release());
            throw capi::ErrorAlreadySet{};
        }
    }

private:
    /// Locks `fd`; false when the lock is held (or cannot be had) and the
    /// page is settled, true when the page was replaced meanwhile.
    bool lock(Owned& fd, Borrowed file_path)
    {
        try {
            Owned lockf = capi::getattr_or(shell().lookup(constants().os), constants().lockf, Borrowed());
            if (!lockf || lockf.get() == Py_None) {
                os_call(constants().close, fd);  // no advisory locks on this platform
                return false;
            }
            Owned error = caught([&] {
                Owned command = os_attr(constants().lock_command);
                capi::call(lockf, fd, command, constants().int0);
            });
            Owned now;
            if (!error) {
                error = caught([&] { now = os_call(constants().stat, file_path); });
            }
            if (error) {
                os_call(constants().close, fd);  // no locks here, or the page is gone: the read reports it
                return false;
            }
            if (same_file(os_call(constants().fstat, fd), now)) {
                fd_ = std::move(fd);
                return false;
            }
            os_call(constants().close, fd);
            return true;
        }
        catch (...) {
            capi::ensure_python_error();
            quietly([&] { os_call(constants().close, fd); });
            throw capi::ErrorAlreadySet{};
        }
    }

    Owned fd_;          // the locked page, until the patch is over
    Owned open_error_;  // why the page could not be opened for writing
};

// --- the write -------------------------------------------------------------------

/// A new file beside `page` that no one else uses: `.<name>.<pid>.<n>.tmp`,
/// made with open(..., "x"); returns (its path, the open file).
std::pair<Owned, Owned> new_temporary(Borrowed page)
{
    const Constants& c = constants();
    Owned folder = os_path_call(c.dirname, page);
    Owned name = os_path_call(c.basename, page);
    Owned pid = os_call(c.getpid);
    for (int n = 0;; ++n) {
        Owned base = Owned::steal(PyUnicode_FromFormat(".%S.%S.%d.tmp", name.get(), pid.get(), n));
        Owned tmp = os_path_call(c.join, folder, base);
        Owned file;
        Owned error = caught([&] { file = capi::call(open_builtin(), tmp, c.x); });
        if (!error) {
            return {std::move(tmp), std::move(file)};
        }
        if (!PyErr_GivenExceptionMatches(error.get(), PyExc_FileExistsError) || n >= 99) {
            PyErr_SetRaisedException(error.release());
            throw capi::ErrorAlreadySet{};
        }
    }
}

/// The new page goes to a temporary file in the page's own folder, is
/// flushed to the disk and then renamed over the page, so that the page is
/// at every moment either the old one or the new one, whole. Through a
/// symbolic link the link's target is replaced; the page keeps its mode.
/// The text is written as mode "w" writes it (the default encoding and the
/// platform's line breaks). On any failure the temporary file is removed
/// and the page stays as it was.
void replace_page(Borrowed file_path, Borrowed new_lines)
{
    const Constants& c = constants();
    Owned fsdecode = os_attr(c.fsdecode);
    Owned page = capi::call(fsdecode, os_path_call(c.realpath, file_path));
    Owned mode = Owned::steal(
        PyNumber_And(capi::getattr(os_call(c.stat, page), c.st_mode).get(), c.permission_bits.get()));
    auto [tmp, file] = new_temporary(page);
    try {
        capi::with(file, [&](Borrowed f) {
            os_call(c.chmod, tmp, mode);
            capi::call_method(f, c.writelines, new_lines);
            capi::call_method(f, c.flush);
            Owned fsync = os_attr(c.fsync);
            capi::call(fsync, capi::call_method(f, c.fileno));
        });
        os_call(c.replace, tmp, page);
    }
    catch (...) {
        capi::ensure_python_error();
        quietly([&] { os_call(c.unlink, tmp); });
        throw capi::ErrorAlreadySet{};
    }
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
    const Constants& c = constants();
    Insertion result{capi::new_list()};
    Owned it = capi::iter(lines);
    for (Py_ssize_t index = 0; Owned line = capi::next(it); ++index) {
        capi::append(result.new_lines, line);
        // `target_line in line and not found`: the containment test runs on every line.
        if (capi::contains(line, target_line) && !result.found()) {
            if (capi::truth(capi::call_method(line, c.endswith, c.line_feed))) {
                Owned kept = capi::call_method(line, c.rstrip, c.line_feed);
                Py_ssize_t last = PyList_GET_SIZE(result.new_lines.get()) - 1;
                capi::require_status(PyList_SetItem(result.new_lines.get(), last, kept.release()));
            }
            capi::append(result.new_lines, code_to_add);
            result.at = index;
        }
    }
    return result;
}

[[noreturn, gnu::cold, gnu::noinline]] void raise_not_text(Py_ssize_t index, Borrowed item)
{
    PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", index,
                 Py_TYPE(item.get())->tp_name);
    throw capi::ErrorAlreadySet{};
}

/// A page written once already holds `code_to_add` right after the kept text
/// of its matching line: the line's own line feed, then the lines after it,
/// begin with `code_to_add`. Writing again would add a second copy. The page
/// is compared where it lies, piece by piece, against the code's pieces; only
/// as much of the page is read as the code is long.
bool already_added(Borrowed lines, const Insertion& insertion, Borrowed code_to_add)
{
    const Py_ssize_t code_length = PyUnicode_GET_LENGTH(code_to_add.get());
    Owned line = Owned::steal(PySequence_GetItem(lines.get(), insertion.at));
    Owned kept = Owned::steal(PySequence_GetItem(insertion.new_lines.get(), insertion.at));
    Py_ssize_t start = capi::require_status(PyObject_Length(kept.get()));  // where the line's end begins
    Py_ssize_t matched = 0;
    const Py_ssize_t count = capi::require_status(PyObject_Length(lines.get()));
    for (Py_ssize_t i = insertion.at; matched < code_length; ++i, start = 0) {
        if (i > insertion.at) {
            if (i >= count) {
                return false;  // the page ends before the code would
            }
            line = Owned::steal(PySequence_GetItem(lines.get(), i));
        }
        if (!PyUnicode_Check(line.get())) {
            raise_not_text(i - insertion.at - 1, line);
        }
        const Py_ssize_t take = std::min(PyUnicode_GET_LENGTH(line.get()) - start, code_length - matched);
        if (take <= 0) {
            continue;
        }
        Owned piece = Owned::steal(PyUnicode_Substring(code_to_add.get(), matched, matched + take));
        if (capi::require_status(static_cast<int>(
                PyUnicode_Tailmatch(line.get(), piece.get(), start, start + take, -1))) == 0) {
            return false;
        }
        matched += take;
    }
    return true;
}

/// Only a str is written: the check for an earlier copy compares the code as
/// text, and anything else would make writelines fail halfway.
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
    const Constants& c = constants();
    Borrowed print = shell().print();  // read before the text is made, as Python does
    Owned shown = Owned::steal(PyObject_Str(target_line.get()));
    capi::call(print, capi::add(capi::add(c.not_found_head, shown), c.not_found_tail));
}

void patch(Borrowed file_path, Borrowed code_to_add, Borrowed target_line)
{
    PageLock lock(file_path);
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
    lock.require_writable();
    replace_page(file_path, insertion.new_lines);
}

/// `except Exception as e: print(f"An error occurred: {e}")`; anything
/// that is not an Exception (KeyboardInterrupt, SystemExit) stays raised.
void report_error()
{
    const Constants& c = constants();
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        throw capi::ErrorAlreadySet{};
    }
    Owned e = Owned::steal(PyErr_GetRaisedException());
    capi::Handling handling(e);
    Borrowed print = shell().print();  // read before the text is made, as Python does
    Owned shown = Owned::steal(PyObject_Format(e.get(), c.empty.get()));
    capi::call(print, capi::add(c.error_head, shown));
}

}  // namespace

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
