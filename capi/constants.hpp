// A module's constants: one table, one line a name with its value, built
// once by the module's exec step and kept for the life of the process.
#pragma once

#include "refs.hpp"

#include <utility>

namespace capi {

/// One value of a constant table, made when the table is built: an interned
/// str from a text, an int, a float, or any object made by a function.
class Constant {
public:
    Constant() noexcept = default;
    explicit Constant(const char* text) : p_(require(PyUnicode_InternFromString(text))) {}
    explicit Constant(int value) : p_(require(PyLong_FromLong(value))) {}
    explicit Constant(double value) : p_(require(PyFloat_FromDouble(value))) {}
    /// Takes over `value`; an empty Owned leaves the slot empty.
    explicit Constant(Owned value) noexcept : p_(value.release()) {}
    Constant(Constant&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Constant& operator=(Constant&& other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;
    /// Runs only when the building of a table fails part-way: a built table
    /// is never destroyed.
    ~Constant() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    Borrowed borrow() const noexcept { return Borrowed(p_); }
    operator Borrowed() const noexcept { return Borrowed(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

/// Where a module's table of constants (a struct of Constant members, each
/// with its value in place) lives: on the heap, made by the first exec step
/// that gets this far and never freed, since the interpreter may be gone by
/// the time static storage is torn down. A failed build leaves no table, and
/// the next import builds it again.
template <class Table>
class ConstantTable {
public:
    void build()
    {
        if (table_ == nullptr) {
            table_ = new Table();
        }
    }
    const Table& operator*() const noexcept { return *table_; }
    const Table* operator->() const noexcept { return table_; }

private:
    Table* table_ = nullptr;
};

/// The names that the shared layer looks up itself, built by each module's
/// exec step before the module's own table.
struct LayerNames {
    Constant enter{"__enter__"};
    Constant exit{"__exit__"};
    Constant class_getitem{"__class_getitem__"};
};
void make_layer_names();
const LayerNames& layer_names() noexcept;

}  // namespace capi
