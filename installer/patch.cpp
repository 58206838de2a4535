// `add_code_after_line`: read a text file, insert a text after its first line
// that contains a target, put the new text in its place whole; failures are
// printed, not raised, and leave the file as it was.
#include "merovel.hpp"

#include "../capi/flow.hpp"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <utility>

namespace merovel {

namespace {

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

/// The flags of an os.open: the `required` ones or-ed together with those of
/// `optional` that this platform's os has (O_NONBLOCK is POSIX's, O_BINARY
/// Windows').
Owned open_flags(std::initializer_list<Borrowed> required, std::initializer_list<Borrowed> optional)
{
    const Constants& c = constants();
    Owned flags = Owned::ref(c.int0);
    for (Borrowed name : required) {
        flags = Owned::steal(PyNumber_Or(flags.get(), os_attr(name).get()));
    }
    Owned os = shell().lookup(c.os);
    for (Borrowed name : optional) {
        flags = Owned::steal(PyNumber_Or(flags.get(), capi::getattr_or(os, name, c.int0).get()));
    }
    return flags;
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

/// Raises `error` again.
[[noreturn]] void raise(Owned error)
{
    PyErr_SetRaisedException(error.release());
    throw capi::ErrorAlreadySet{};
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

/// A file descriptor made by os.open, closed by os.close when it is let go.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(Owned fd) noexcept : fd_(std::move(fd)) {}
    Descriptor(Descriptor&&) noexcept = default;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        close_quietly();
        fd_ = std::move(other.fd_);
        return *this;
    }
    ~Descriptor() { close_quietly(); }

    Borrowed get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return static_cast<bool>(fd_); }

    /// os.close(fd), raising what it raises.
    void close()
    {
        if (fd_) {
            Owned fd = std::move(fd_);
            os_call(constants().close, fd);
        }
    }

private:
    void close_quietly() noexcept
    {
        if (fd_) {
            quietly([&] { close(); });
        }
    }

    Owned fd_;
};

// --- what a file is --------------------------------------------------------------

/// An int field of a stat result.
long stat_field(Borrowed st, Borrowed name)
{
    Owned value = capi::getattr(st, name);
    const long v = PyLong_AsLong(value.get());
    if (v == -1 && PyErr_Occurred()) {
        throw capi::ErrorAlreadySet{};
    }
    return v;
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

/// What shows that a file's text may have changed: its size and the times
/// of its last write and of its last change of any kind (a new link too).
Owned snapshot(Borrowed fd)
{
    const Constants& c = constants();
    Owned st = os_call(c.fstat, fd);
    return capi::tuple(capi::getattr(st, c.st_size), capi::getattr(st, c.st_mtime_ns),
                       capi::getattr(st, c.st_ctime_ns));
}

/// The file type bits of st_mode: POSIX's values, the same wherever the
/// interpreter runs.
constexpr long kTypeBits = 0170000;
constexpr long kRegular = 0100000;
constexpr long kDirectory = 0040000;

/// What a file of `mode` is, in words, when it is not a regular file.
const char* kind_of(long mode) noexcept
{
    switch (mode & kTypeBits) {
    case 0010000:
        return "FIFO";
    case 0020000:
        return "character device";
    case 0060000:
        return "block device";
    case 0140000:
        return "socket";
    default:
        return "special file";
    }
}

/// Refuses a page that is not a regular file (after following links): the
/// read of a FIFO waits for a writer that may never come, a device may have
/// no end, and either is no page to rewrite. A directory is refused with the
/// error that opening it for reading gives.
void require_regular(Borrowed st, Borrowed file_path)
{
    const long mode = stat_field(st, constants().st_mode);
    if ((mode & kTypeBits) == kRegular) {
        return;
    }
    Owned path = os_call(constants().fspath, file_path);
    if ((mode & kTypeBits) == kDirectory) {
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
    }
    else {
        PyErr_Format(PyExc_OSError, "%R is a %s, not a regular file", path.get(), kind_of(mode));
    }
    throw capi::ErrorAlreadySet{};
}

/// The errno of an OSError, or -1 when it has none.
long errno_of(Borrowed error)
{
    Owned number = capi::getattr(error, constants().errno_name);
    if (number.get() == Py_None) {
        return -1;
    }
    const long v = PyLong_AsLong(number.get());
    if (v == -1 && PyErr_Occurred()) {
        throw capi::ErrorAlreadySet{};
    }
    return v;
}

// --- writing -----------------------------------------------------------------------

const Borrowed kNone{Py_None};

/// open(fd, mode, closefd=False): a file over a descriptor that stays open.
Owned open_descriptor(Borrowed fd, Borrowed mode)
{
    const Constants& c = constants();
    return capi::call(open_builtin(), fd, mode, c.int_minus1, kNone, kNone, kNone, Borrowed(Py_False));
}

/// Writes `new_lines` at the descriptor's position as mode "w" writes them
/// (the default encoding, the platform's line breaks), flushes them, cuts
/// the file after them when `cut` says so, and syncs it to the disk.
void write_text(Borrowed fd, Borrowed new_lines, bool cut)
{
    const Constants& c = constants();
    Owned file = open_descriptor(fd, c.w);
    const bool whole = capi::with(file, [&](Borrowed f) {
        capi::call_method(f, c.writelines, new_lines);
        capi::call_method(f, c.flush);
    });
    if (!whole) {
        // Only an `open` replaced before the load can swallow the write's error.
        PyErr_SetString(PyExc_OSError, "the new page was not written whole");
        throw capi::ErrorAlreadySet{};
    }
    if (cut) {
        Owned end = os_call(c.lseek, fd, c.int0, c.int1);  // SEEK_CUR
        os_call(c.ftruncate, fd, end);
    }
    Owned fsync = os_attr(c.fsync);
    capi::call(fsync, fd);
}

/// The whole of the regular file `fd`, read from its start.
Owned read_all(Borrowed fd)
{
    const Constants& c = constants();
    os_call(c.lseek, fd, c.int0, c.int0);
    // The size it has now and one byte more, so that one read usually sees the end.
    Owned want = capi::add(capi::getattr(os_call(c.fstat, fd), c.st_size), c.int1);
    Owned chunks = capi::new_list();
    for (;;) {
        Owned chunk = os_call(c.read, fd, want);
        if (!capi::truth(chunk)) {
            break;
        }
        capi::append(chunks, chunk);
        want = Owned::ref(c.read_chunk);
    }
    if (PyList_GET_SIZE(chunks.get()) == 1) {
        return Owned::ref(Borrowed(PyList_GET_ITEM(chunks.get(), 0)));
    }
    return capi::call_method(c.empty_bytes, c.join, chunks);
}

/// Writes all of `data` (bytes) at the descriptor's position.
void write_all(Borrowed fd, Borrowed data)
{
    Owned rest = Owned::ref(data);
    for (;;) {
        const Py_ssize_t left = PyObject_Length(rest.get());
        if (left < 0) {
            throw capi::ErrorAlreadySet{};
        }
        if (left == 0) {
            return;
        }
        Owned count = os_call(constants().write, fd, rest);
        const Py_ssize_t written = PyLong_AsSsize_t(count.get());
        if (written == -1 && PyErr_Occurred()) {
            throw capi::ErrorAlreadySet{};
        }
        if (written <= 0) {
            PyErr_SetString(PyExc_OSError, "the file took no more bytes");
            throw capi::ErrorAlreadySet{};
        }
        rest = Owned::steal(PySequence_GetSlice(rest.get(), written, PY_SSIZE_T_MAX));
    }
}

/// Puts `old` back as the whole file `fd` while the error that made it
/// necessary is in flight. When that fails too, the report must say that the
/// page is no longer what it was: an Exception in flight becomes an OSError
/// that tells both (anything else, KeyboardInterrupt, stays as it is).
void put_back(Borrowed fd, Borrowed old) noexcept
{
    const Constants& c = constants();
    PyObject* failure = nullptr;
    {
        capi::ErrorScope in_flight;
        try {
            os_call(c.lseek, fd, c.int0, c.int0);
            write_all(fd, old);
            os_call(c.ftruncate, fd, Owned::steal(PyLong_FromSsize_t(PyObject_Length(old.get()))));
            Owned fsync = os_attr(c.fsync);
            capi::call(fsync, fd);
        }
        catch (...) {
            capi::ensure_python_error();
            failure = PyErr_GetRaisedException();
        }
    }
    if (failure == nullptr) {
        return;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyObject* error = PyErr_GetRaisedException();
        PyErr_Format(PyExc_OSError, "%S; putting the old page back failed too: %S", error, failure);
        PyObject* told = PyErr_GetRaisedException();
        PyException_SetContext(told, error);  // takes the reference
        PyErr_SetRaisedException(told);
    }
    Py_DECREF(failure);
}

// --- the new file beside the page ----------------------------------------------------

/// How often a new temporary name is drawn when the one drawn is in use.
constexpr int kTemporaryAttempts = 100;

/// A new file beside the page, made to take its place whole. Its name,
/// `.<name>.<16 hex digits>.tmp`, holds 64 bits from os.urandom, so that no
/// one can make it beforehand, and it is created with O_CREAT | O_EXCL and
/// mode 0600, so that a file someone else made there is never opened: a
/// name in use is drawn again. Unless it was put in place, it is removed
/// when it is let go.
class Temporary {
public:
    /// The new file, or nothing when the folder takes no new file from this
    /// user (the page is then rewritten where it is).
    static std::optional<Temporary> beside(Borrowed page)
    {
        const Constants& c = constants();
        Owned folder = os_path_call(c.dirname, page);
        Owned name = os_path_call(c.basename, page);
        Owned flags = open_flags({c.write_only, c.create, c.exclusive},
                                 {c.no_follow, c.no_tty, c.close_on_exec, c.binary});
        for (int attempt = 1;; ++attempt) {
            Owned token = capi::call_method(os_call(c.urandom, c.token_bytes), c.hex);
            Owned base = Owned::steal(PyUnicode_FromFormat(".%S.%S.tmp", name.get(), token.get()));
            Owned path = os_path_call(c.join, folder, base);
            Owned fd;
            Owned error = caught([&] { fd = os_call(c.open, path, flags, c.private_mode); });
            if (!error) {
                return Temporary(std::move(path), Descriptor(std::move(fd)));
            }
            if (PyErr_GivenExceptionMatches(error.get(), PyExc_PermissionError)) {
                return std::nullopt;
            }
            if (!PyErr_GivenExceptionMatches(error.get(), PyExc_FileExistsError) ||
                attempt >= kTemporaryAttempts) {
                raise(std::move(error));
            }
        }
    }

    Temporary(Temporary&&) noexcept = default;
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary()
    {
        fd_ = Descriptor();
        if (path_) {
            quietly([&] { os_call(constants().unlink, path_); });
        }
    }

    /// Gives the new file the page's owner and group, its extended
    /// attributes (ACLs are kept in some) and its mode, so that putting it in
    /// place changes nothing but the text. False when one of them cannot be
    /// kept: the user may not give a file away, or may not set an attribute.
    bool take_attributes_of(Borrowed page_fd, Borrowed page_stat)
    {
        Owned error = caught([&] {
            take_owner(page_stat);
            take_extended_attributes(page_fd);
            take_mode(page_stat);
        });
        if (error && !PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) {
            raise(std::move(error));
        }
        return !error;
    }

    /// Writes the new page and syncs it.
    void write(Borrowed new_lines) { write_text(fd_.get(), new_lines, false); }

    /// Renames the new file over `page`.
    void put_in_place_of(Borrowed page)
    {
        fd_.close();
        os_call(constants().replace, path_, page);
        path_ = Owned();
    }

private:
    Temporary(Owned path, Descriptor fd) noexcept : path_(std::move(path)), fd_(std::move(fd)) {}

    void take_owner(Borrowed page_stat)
    {
        const Constants& c = constants();
        Owned mine = os_call(c.fstat, fd_.get());
        Owned uid = capi::getattr(page_stat, c.st_uid);
        Owned gid = capi::getattr(page_stat, c.st_gid);
        if (capi::ne(uid, capi::getattr(mine, c.st_uid)) || capi::ne(gid, capi::getattr(mine, c.st_gid))) {
            os_call(c.chown, fd_.get(), uid, gid);
        }
    }

    /// The new file ends with exactly the page's attributes: it may have
    /// got some of its own (an ACL from the folder's default ACL).
    void take_extended_attributes(Borrowed page_fd)
    {
        const Constants& c = constants();
        Owned listxattr = capi::getattr_or(shell().lookup(c.os), c.listxattr, Borrowed());
        if (!listxattr) {
            return;  // this platform has no extended attributes
        }
        Owned wanted = attribute_names(listxattr, page_fd);
        Owned present = attribute_names(listxattr, fd_.get());
        Owned it = capi::iter(present);
        while (Owned name = capi::next(it)) {
            if (!capi::contains(wanted, name)) {
                os_call(c.removexattr, fd_.get(), name);
            }
        }
        it = capi::iter(wanted);
        while (Owned name = capi::next(it)) {
            Owned value = os_call(c.getxattr, page_fd, name);
            os_call(c.setxattr, fd_.get(), name, value);
        }
    }

    /// os.listxattr(fd); none where the file system keeps no attributes.
    static Owned attribute_names(Borrowed listxattr, Borrowed fd)
    {
        Owned names;
        Owned error = caught([&] { names = capi::call(listxattr, fd); });
        if (!error) {
            return names;
        }
        if (PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) {
            const long number = errno_of(error);
            if (number == ENOTSUP || number == EOPNOTSUPP) {
                return capi::new_list();
            }
        }
        raise(std::move(error));
    }

    /// Last, since giving a file away clears its set-id bits.
    void take_mode(Borrowed page_stat)
    {
        const Constants& c = constants();
        Owned mode =
            Owned::steal(PyNumber_And(capi::getattr(page_stat, c.st_mode).get(), c.permission_bits.get()));
        Owned chmod = os_attr(c.chmod);
        // Through the descriptor where the platform can, so that no one can
        // swap the name meanwhile.
        const bool by_descriptor = capi::contains(os_attr(c.supports_fd), chmod);
        capi::call(chmod, by_descriptor ? fd_.get() : path_.borrow(), mode);
    }

    Owned path_;
    Descriptor fd_;
};

// --- the page --------------------------------------------------------------------

/// The page, opened for the patch.
///
/// Only a regular file is opened: the path is looked at with stat first, so
/// that a FIFO or a device behind it is never opened at all, and what is
/// opened is checked to be the file looked at (non-blocking, so that a FIFO
/// swapped in meanwhile cannot hold the open). The read goes through that
/// read-only descriptor.
///
/// A second, writable descriptor holds an advisory lock from before the read
/// until the new page is in place, so that installers starting together
/// patch one after the other and each sees what the one before it wrote; a
/// page replaced while its lock was awaited is opened and locked again.
/// Other programs (editors) take no lock: the page's bytes and snapshot are
/// kept from the read, and the write first makes sure the page still holds
/// them, so that a change made after the read is never written over; the
/// page is then read and patched again.
/// Where the page cannot be opened for writing, no lock is taken: the read
/// goes on and reports what it finds, and the error of the open is raised
/// only when the page is to be written, as the write would have raised it.
/// Where the platform or the file system has no advisory locks, the patch
/// runs unlocked.
class Page {
public:
    explicit Page(Borrowed file_path) : file_path_(file_path)
    {
        while (!open_once()) {
        }
    }

    /// `with open(file_path, "r") as file: lines = file.readlines()`, read
    /// through the checked descriptor (the writable one when the page is read
    /// again). The page's bytes and its snapshot are kept for the write to
    /// compare; empty when the page changed while it was read.
    Owned read_lines()
    {
        const Constants& c = constants();
        Borrowed fd = reader_ ? reader_.get() : writer_.get();
        Owned before = snapshot(fd);
        raw_ = read_all(fd);
        os_call(c.lseek, fd, c.int0, c.int0);
        Owned lines;
        Owned file = open_descriptor(fd, c.r);
        capi::with(file, [&](Borrowed f) { lines = capi::call_method(f, c.readlines); });
        seen_ = snapshot(fd);
        reader_.close();
        if (!lines) {
            // __exit__ swallowed the read's error, so `lines` never got a value.
            PyErr_SetString(PyExc_UnboundLocalError,
                            "cannot access local variable 'lines' where it is not associated with a value");
            throw capi::ErrorAlreadySet{};
        }
        return capi::eq(before, seen_) ? lines : Owned();
    }

    /// Puts `new_lines` in the page's place so that the page stays what it
    /// was but for its text, as careful editors save a file. The new page is
    /// written beside it and renamed over it when that keeps the page as it
    /// was: the page has one link, its folder takes a new file, and the new
    /// file can get its owner, group, extended attributes and mode.
    /// Otherwise the page is rewritten where it is. Either way a failed
    /// write leaves the page exactly as it was. False, with the page left
    /// as it is, when it changed since it was read.
    bool write(Borrowed new_lines)
    {
        if (open_error_) {
            raise(std::move(open_error_));
        }
        Owned st = os_call(constants().fstat, writer_.get());
        if (stat_field(st, constants().st_nlink) == 1) {
            switch (replace(new_lines, st)) {
            case Replaced::yes:
                return true;
            case Replaced::changed:
                return false;
            case Replaced::no:
                break;
            }
        }
        return rewrite_in_place(new_lines);
    }

    /// The end of a patch whose page changed at every read.
    [[noreturn]] void left_as_it_is() const
    {
        Owned path = os_call(constants().fspath, file_path_);
        PyErr_Format(PyExc_OSError, "%R kept changing while it was patched; it was left as it is",
                     path.get());
        throw capi::ErrorAlreadySet{};
    }

private:
    /// The flags of the page's opens: non-blocking, so that a FIFO swapped
    /// in after the look cannot hold the open.
    static Owned page_flags(Borrowed access)
    {
        const Constants& c = constants();
        return open_flags({access}, {c.no_block, c.no_tty, c.close_on_exec, c.binary});
    }

    /// One try at opening and locking the page; false when it was replaced
    /// meanwhile.
    bool open_once()
    {
        const Constants& c = constants();
        reader_ = Descriptor();
        writer_ = Descriptor();
        open_error_ = Owned();
        locked_ = false;
        Owned seen = os_call(c.stat, file_path_);
        require_regular(seen, file_path_);
        reader_ = Descriptor(os_call(c.open, file_path_, page_flags(c.read_only)));
        Owned opened = os_call(c.fstat, reader_.get());
        if (!same_file(seen, opened)) {
            return false;  // replaced between the look and the open
        }
        Owned writer;
        open_error_ = caught([&] { writer = os_call(c.open, file_path_, page_flags(c.read_write)); });
        if (open_error_) {
            return true;
        }
        writer_ = Descriptor(std::move(writer));
        if (!same_file(os_call(c.fstat, writer_.get()), opened)) {
            return false;
        }
        return lock(opened);
    }

    /// Locks the writable descriptor; false when the page was replaced while
    /// the lock was awaited.
    bool lock(Borrowed opened)
    {
        const Constants& c = constants();
        Owned lockf = capi::getattr_or(shell().lookup(c.os), c.lockf, Borrowed());
        if (!lockf || lockf.get() == Py_None) {
            return true;  // no advisory locks on this platform
        }
        Owned error = caught([&] {
            Owned command = os_attr(c.lock_command);
            capi::call(lockf, writer_.get(), command, c.int0);
        });
        if (error) {
            return true;  // none on this file system
        }
        locked_ = true;
        return same_file(os_call(c.stat, file_path_), opened);
    }

    enum class Replaced { yes, no, changed };

    /// The new page written beside the page and renamed over it: `no`, with
    /// nothing changed, when that would not keep the page as it was or the
    /// name no longer leads to it; `changed` when the page changed since it
    /// was read.
    Replaced replace(Borrowed new_lines, Borrowed page_stat)
    {
        const Constants& c = constants();
        // Through a symbolic link, the link's target is replaced: the link is
        // resolved now, long after the open, so what it names must be the
        // file opened, or another program's re-pointing would make another
        // file the one replaced, unread.
        Owned fsdecode = os_attr(c.fsdecode);
        Owned page = capi::call(fsdecode, os_path_call(c.realpath, file_path_));
        if (!names_the_page(page)) {
            return Replaced::no;
        }
        std::optional<Temporary> tmp = Temporary::beside(page);
        if (!tmp || !tmp->take_attributes_of(writer_.get(), page_stat)) {
            return Replaced::no;
        }
        tmp->write(new_lines);
        if (!unchanged(read_all(writer_.get()))) {
            return Replaced::changed;
        }
        // Again right before the rename: writing the new page takes a while.
        if (!names_the_page(page)) {
            return Replaced::no;
        }
        if (!locked_) {
            writer_.close();  // a platform without locks may refuse to replace an open file
        }
        tmp->put_in_place_of(page);
        return Replaced::yes;
    }

    /// Whether `path` itself (not a link there) is the file opened, locked
    /// and read.
    bool names_the_page(Borrowed path)
    {
        const Constants& c = constants();
        Owned named;
        Owned error = caught([&] { named = os_call(c.lstat, path); });
        if (!error) {
            return same_file(named, os_call(c.fstat, writer_.get()));
        }
        if (!PyErr_GivenExceptionMatches(error.get(), PyExc_OSError)) {
            raise(std::move(error));
        }
        return false;  // gone, or no longer reachable
    }

    /// Whether the page still is what was read: its snapshot, then its
    /// bytes (`now`, just read from it), since a write that keeps the size
    /// within one step of the file system's clock shows in no snapshot.
    bool unchanged(Borrowed now) { return capi::eq(snapshot(writer_.get()), seen_) && capi::eq(now, raw_); }

    /// The page rewritten where it is: its old text is read back whole and
    /// kept, the new text is written over it from the start, the page is cut
    /// after it, flushed and synced. Writing over the old text rather than
    /// after cutting the page leaves the page its own blocks, so that putting
    /// the old text back needs no more room than the page had. On any failure,
    /// an interruption included, the old text goes back. False, with nothing
    /// written, when the old text is not what was read.
    bool rewrite_in_place(Borrowed new_lines)
    {
        const Constants& c = constants();
        Borrowed fd = writer_.get();
        Owned old = read_all(fd);
        if (!unchanged(old)) {
            return false;
        }
        try {
            os_call(c.lseek, fd, c.int0, c.int0);
            write_text(fd, new_lines, true);
        }
        catch (...) {
            capi::ensure_python_error();
            put_back(fd, old);
            throw capi::ErrorAlreadySet{};
        }
        return true;
    }

    Borrowed file_path_;
    Descriptor reader_;
    Descriptor writer_;
    Owned open_error_;  // why the page could not be opened for writing
    bool locked_ = false;
    Owned raw_;   // the bytes of the last read
    Owned seen_;  // the snapshot of the last read
};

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

/// How often a page that another program changes meanwhile is read and
/// patched before it is left as it is.
constexpr int kPatchRounds = 5;

void patch(Borrowed file_path, Borrowed code_to_add, Borrowed target_line)
{
    Page page(file_path);
    for (int round = 0; round < kPatchRounds; ++round) {
        Owned lines = page.read_lines();
        if (!lines) {
            continue;  // changed while it was read
        }
        Insertion insertion = insert_after_first_match(lines, code_to_add, target_line);
        if (!insertion.found()) {
            report_not_found(target_line);
            return;
        }
        require_text(code_to_add);
        if (already_added(lines, insertion, code_to_add) || page.write(insertion.new_lines)) {
            return;
        }
    }
    page.left_as_it_is();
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
    if (PyUnicode_Check(shown.get()) && PyUnicode_GET_LENGTH(shown.get()) == 0) {
        // An error without a text (MemoryError, OSError()) is named by its type.
        shown = Owned::steal(PyType_GetName(Py_TYPE(e.get())));
    }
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
