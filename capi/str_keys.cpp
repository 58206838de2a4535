// Whether a dict's keys are all exact strs, remembered between calls.
//
// The native paths ask this of the same few dicts at every call (a module's
// globals, the builtins, `random`'s namespace, the generator's attributes),
// and walking a namespace of a hundred keys costs more than a short run. So
// each answer is kept for the dict it was found in, and the dict is watched:
// the interpreter tells a dict's watchers of every change before it is made,
// and of its deallocation, so an answer is dropped as soon as it may be
// stale and no answer outlives its dict (whose address a new dict may take).
// An answer is also kept with the dict's version tag, which the interpreter
// renews at every change of any dict and never gives two dicts: an answer is
// used only while both say the dict is as it was, and a kept address is only
// ever compared, never followed.
#include "ops.hpp"

#include <array>
#include <cstdint>

namespace capi {

namespace {

struct Known {
    PyObject* dict = nullptr;  // null for a free slot
    std::uint64_t version = 0;
    bool exact = false;
};

/// The dict's version tag. Reading it is deprecated API in 3.12, but the
/// interpreter still renews it at every change (the watchers' bits live in
/// it), and this module runs on 3.12 alone.
std::uint64_t version_of(PyObject* dict) noexcept
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

constexpr std::size_t kKnown = 8;
std::array<Known, kKnown> g_known;
std::size_t g_next_slot = 0;  // the slot a new dict takes when all are used

constexpr int kNotTried = -2;
int g_watcher = kNotTried;  // -1: the interpreter has no watcher id left

bool walk(PyObject* dict) noexcept
{
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    while (PyDict_Next(dict, &pos, &key, nullptr)) {
        if (!PyUnicode_CheckExact(key)) {
            return false;
        }
    }
    return true;
}

Known* known(PyObject* dict) noexcept
{
    for (Known& k : g_known) {
        if (k.dict == dict) {
            return &k;
        }
    }
    return nullptr;
}

/// A change to a watched dict: the answers it may make wrong are dropped.
/// Only a new key can add a key that is no exact str, and only a removal
/// can take the last one away; a new value for a key changes no key.
int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* /*new_value*/) noexcept
{
    Known* k = known(dict);
    if (k == nullptr) {
        return 0;
    }
    switch (event) {
    case PyDict_EVENT_MODIFIED:
        return 0;
    case PyDict_EVENT_ADDED:
        if (k->exact && PyUnicode_CheckExact(key)) {
            return 0;
        }
        break;
    case PyDict_EVENT_DELETED:
    case PyDict_EVENT_CLEARED:
        if (k->exact) {
            return 0;
        }
        break;
    default:  // cloned into, deallocated
        break;
    }
    k->dict = nullptr;  // still watched: its later events find no answer here
    return 0;
}

int watcher() noexcept
{
    if (g_watcher == kNotTried) {
        g_watcher = PyDict_AddWatcher(on_change);
        if (g_watcher < 0) {
            PyErr_Clear();  // every id taken: each question walks the dict
        }
    }
    return g_watcher;
}

/// Keeps `exact` as the answer for `dict`, watching it from now on. A dict
/// pushed out of its slot stays watched: its events then find no answer.
void remember(PyObject* dict, bool exact) noexcept
{
    const int id = watcher();
    if (id < 0) {
        return;
    }
    if (PyDict_Watch(id, dict) < 0) {
        PyErr_Clear();
        return;
    }
    g_known[g_next_slot] = {dict, version_of(dict), exact};  // watching set a bit of the tag
    g_next_slot = (g_next_slot + 1) % kKnown;
}

}  // namespace

bool exact_str_keys(Borrowed dict) noexcept
{
    PyObject* d = dict.get();
    Known* k = known(d);
    if (k != nullptr && k->version == version_of(d)) {
        return k->exact;
    }
    if (k != nullptr) {
        k->dict = nullptr;  // changed unseen: asked again below
    }
    const bool exact = walk(d);
    if (PyDict_Check(d)) {
        remember(d, exact);
    }
    return exact;
}

}  // namespace capi
