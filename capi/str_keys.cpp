// Whether a dict's keys are all exact strs, remembered between calls.
//
// The native paths ask this of the same few dicts at every call (a module's
// globals, the builtins, `random`'s namespace, the generator's attributes),
// and walking a namespace of a hundred keys costs more than a short run. So
// each answer is kept with the dict's address and version tag. The
// interpreter gives a dict a new tag at every change and a new dict a tag no
// dict had before (this module lives in one interpreter, whose counter they
// come from), so an address and a tag name one state of one dict: an answer
// is used only while both match, and a kept address is only ever compared.
#include "internals.hpp"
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

constexpr std::size_t kKnown = 8;
std::array<Known, kKnown> g_known;
std::size_t g_next_slot = 0;  // the slot a new answer takes, round the table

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

}  // namespace

bool exact_str_keys(Borrowed dict) noexcept
{
    PyObject* d = dict.get();
    if (d == nullptr || !PyDict_Check(d)) {
        return false;  // no dict, no promise: the caller takes the road that runs Python code
    }
    const std::uint64_t version = internals::dict_version(d);
    Known* slot = nullptr;
    for (Known& k : g_known) {
        if (k.dict == d) {
            if (k.version == version) {
                return k.exact;
            }
            slot = &k;  // the dict changed: its answer is made again in place
        }
    }
    if (slot == nullptr) {
        slot = &g_known[g_next_slot];
        g_next_slot = (g_next_slot + 1) % kKnown;
    }
    const bool exact = walk(d);
    *slot = {d, version, exact};
    return exact;
}

}  // namespace capi
