// Recognising the stock generator, drawing from it directly, and moving its
// state to and from the native mirror.
#include "generator.hpp"

#include "../../capi/internals.hpp"

#include <cstring>
#include <memory>

namespace tessaro::analysis {

namespace {

PyObject* dict_item(PyObject* dict, Borrowed key) noexcept
{
    PyObject* v = PyDict_GetItemWithError(dict, key.get());
    if (v == nullptr) {
        PyErr_Clear();  // a missing or odd entry only means "not stock"
    }
    return v;
}

/// A function of random.py, and the parts of it that Python code can
/// replace (its code, its defaults), as they were at load.
struct Function {
    Resident function, code, defaults, kwdefaults;

    void remember(PyObject* f) noexcept
    {
        function.keep(Owned::ref(Borrowed(f)));
        code.keep(Owned::ref(Borrowed(PyFunction_GET_CODE(f))));
        defaults.keep(Owned::ref(Borrowed(PyFunction_GET_DEFAULTS(f))));
        kwdefaults.keep(Owned::ref(Borrowed(PyFunction_GET_KW_DEFAULTS(f))));
    }
    bool unchanged(PyObject* f) const noexcept
    {
        return f != nullptr && f == function.get() && PyFunction_GET_CODE(f) == code.get() &&
               PyFunction_GET_DEFAULTS(f) == defaults.get() &&
               PyFunction_GET_KW_DEFAULTS(f) == kwdefaults.get();
    }
};

/// What randint(0, 36) goes through, as the load found it.
struct Remembered {
    bool ok = false;
    Resident module;   // random
    Resident randint;  // random.randint, the bound method of random._inst
    Resident cls;      // random.Random, the generator's type
    Resident index;    // random._index, which randrange calls
    Function randint_function, randrange, randbelow;
    Resident getrandbits;  // the C method descriptor of _random.Random
};
Remembered g_stock;

// --- the checks made once, at load --------------------------------------------

/// Whether code object `code` has the qualified name `qualname`. Its
/// co_qualname attribute is a plain member of the code type, read at load
/// only: no Python code runs.
bool has_qualname(PyObject* code, const char* qualname) noexcept
{
    if (!PyCode_Check(code)) {
        return false;
    }
    Owned q = Owned::steal(PyObject_GetAttrString(code, "co_qualname"));
    if (!q) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(q.get()) && PyUnicode_CompareWithASCIIString(q.get(), qualname) == 0;
}

/// A function of the random module's own source, by its globals and code.
bool stock_function(PyObject* f, PyObject* module_dict, const char* qualname) noexcept
{
    return f != nullptr && Py_IS_TYPE(f, &PyFunction_Type) && PyFunction_GET_GLOBALS(f) == module_dict &&
           has_qualname(PyFunction_GET_CODE(f), qualname) && PyFunction_GET_KW_DEFAULTS(f) == nullptr;
}

/// A C method of `type` by its own name and calling convention.
bool stock_method(PyObject* m, PyTypeObject* type, const char* name, int flags) noexcept
{
    const PyMethodDef* def = m != nullptr ? capi::internals::method_descriptor_def(m) : nullptr;
    return def != nullptr && PyDescr_TYPE(m) == type && std::strcmp(def->ml_name, name) == 0 &&
           def->ml_flags == flags;
}

bool module_named(PyObject* m, const char* name) noexcept
{
    if (m == nullptr || !PyModule_Check(m)) {
        return false;
    }
    const char* actual = PyModule_GetName(m);
    if (actual == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::strcmp(actual, name) == 0;
}

/// The operator module's index, which the module's `_index` is.
bool stock_index(PyObject* index) noexcept
{
    return index != nullptr && PyCFunction_CheckExact(index) &&
           std::strcmp(capi::method_def_of(Borrowed(index))->ml_name, "index") == 0 &&
           module_named(PyCFunction_GET_SELF(index), "_operator");
}

/// randrange(start, stop=None, step=_ONE) with the module's _ONE, an int 1.
bool stock_randrange(PyObject* f, PyObject* d) noexcept
{
    if (!stock_function(f, d, "Random.randrange")) {
        return false;
    }
    PyObject* defaults = PyFunction_GET_DEFAULTS(f);
    PyObject* one = dict_item(d, names().one);
    return defaults != nullptr && PyTuple_CheckExact(defaults) && PyTuple_GET_SIZE(defaults) == 2 &&
           PyTuple_GET_ITEM(defaults, 0) == Py_None && PyTuple_GET_ITEM(defaults, 1) == one &&
           one != nullptr && PyLong_CheckExact(one) && PyLong_AsLong(one) == 1;
}

/// The C generator object, read and written in place (internals.hpp): it is
/// trusted where the type has exactly the size of that layout and one
/// reading through it matched getstate() (checked at load). Otherwise no run
/// is played natively.
using capi::internals::random_state;
static_assert(sizeof(capi::internals::RandomObject::words) == sizeof(std::uint32_t) * mt::kWords);

/// The state that getstate() gives, into `s`; false when it is not a tuple
/// of 625 ints with a valid index.
bool read_tuple(Borrowed t, mt::State& s) noexcept
{
    if (!PyTuple_CheckExact(t.get()) || PyTuple_GET_SIZE(t.get()) != mt::kWords + 1) {
        return false;
    }
    for (int i = 0; i <= mt::kWords; ++i) {
        const unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(t.get(), i));
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (i < mt::kWords) {
            s.words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
        }
        else {
            s.index = static_cast<int>(v);
        }
    }
    return s.index <= mt::kWords;
}

/// Whether the state of `inst`, a `base` object, may be read and written in place.
bool layout_matches(PyObject* inst, PyTypeObject* base, PyObject* getstate)
{
    if (base->tp_basicsize != capi::internals::random_layout_size) {
        return false;
    }
    const auto s = std::make_unique<mt::State>();
    if (!read_tuple(capi::call(Borrowed(getstate), Borrowed(inst)), *s)) {
        return false;
    }
    const capi::internals::RandomObject* v = random_state(inst);
    return v->index == s->index && std::memcmp(v->words, s->words.data(), sizeof v->words) == 0;
}

/// No instance attribute of the generator hides a method the draw uses, and
/// looking them up there runs no Python code.
bool plain_instance(PyObject* inst)
{
    const Names& n = names();
    Owned dict = Owned::steal(PyObject_GenericGetDict(inst, nullptr));
    if (!dict) {
        PyErr_Clear();  // no instance dict to look into: not the plain instance
        return false;
    }
    if (!capi::exact_str_keys(dict)) {
        return false;
    }
    for (const capi::Constant* name : {&n.randrange, &n.randbelow, &n.getrandbits}) {
        if (dict_item(dict.get(), *name) != nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

/// Checks the `random` module the load imported and remembers its stock
/// objects when every check passes.
GeneratorCheck check_stock_random(Borrowed module)
{
    const Names& n = names();
    Remembered& r = g_stock;
    r.ok = false;
    if (!PyModule_CheckExact(module.get())) {
        return GeneratorCheck::NotAModule;
    }
    PyObject* d = PyModule_GetDict(module.get());
    if (!capi::exact_str_keys(Borrowed(d))) {
        return GeneratorCheck::NamespaceKeys;
    }
    PyObject* randint = dict_item(d, constants().randint);
    PyObject* inst = dict_item(d, n.inst);
    PyObject* cls = dict_item(d, n.Random);
    PyObject* index = dict_item(d, n.index_fn);
    if (randint == nullptr || !Py_IS_TYPE(randint, &PyMethod_Type) || inst == nullptr ||
        PyMethod_GET_SELF(randint) != inst || cls == nullptr || !PyType_Check(cls) ||
        Py_TYPE(inst) != reinterpret_cast<PyTypeObject*>(cls) || !stock_index(index)) {
        return GeneratorCheck::NotTheStockRandint;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* base = type->tp_base;
    PyObject* randint_function = PyMethod_GET_FUNCTION(randint);
    PyObject* randrange = capi::lookup_in_mro(type, n.randrange);
    PyObject* randbelow = capi::lookup_in_mro(type, n.randbelow);
    if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
        type->tp_getattro != PyObject_GenericGetAttr ||
        !stock_function(randint_function, d, "Random.randint") || !stock_randrange(randrange, d) ||
        !stock_function(randbelow, d, "Random._randbelow_with_getrandbits")) {
        return GeneratorCheck::MethodsReplaced;
    }
    PyObject* getrandbits = capi::lookup_in_mro(type, n.getrandbits);
    Owned base_dict = Owned::steal(PyType_GetDict(base));  // never null for a ready type
    PyObject* getstate = base_dict ? dict_item(base_dict.get(), n.getstate) : nullptr;
    if (!stock_method(getrandbits, base, "getrandbits", METH_O) ||
        !stock_method(getstate, base, "getstate", METH_NOARGS) || !plain_instance(inst)) {
        return GeneratorCheck::MethodsReplaced;
    }
    if (!layout_matches(inst, base, getstate)) {
        return GeneratorCheck::LayoutUnknown;
    }
    r.module.keep(Owned::ref(module));
    r.randint.keep(Owned::ref(Borrowed(randint)));
    r.cls.keep(Owned::ref(Borrowed(cls)));
    r.index.keep(Owned::ref(Borrowed(index)));
    r.randint_function.remember(randint_function);
    r.randrange.remember(randrange);
    r.randbelow.remember(randbelow);
    r.getrandbits.keep(Owned::ref(Borrowed(getrandbits)));
    r.ok = true;
    return GeneratorCheck::Stock;
}

}  // namespace

void remember_stock_random(Borrowed module) { explain_load(check_stock_random(module)); }

bool stock_generator_found() noexcept { return g_stock.ok; }

std::optional<StockGenerator> stock_generator()
{
    const Names& n = names();
    const Remembered& r = g_stock;
    if (!r.ok || !silent_lookup(constants().random)) {
        return std::nullopt;
    }
    Owned module = lookup(constants().random);
    if (module.get() != r.module.get() || !PyModule_CheckExact(module.get())) {
        return std::nullopt;
    }
    // random.randint as the rules fetch it, and what it calls: the module's
    // _index, the type's randrange, _randbelow and getrandbits.
    PyObject* d = PyModule_GetDict(module.get());
    if (!capi::exact_str_keys(Borrowed(d)) || dict_item(d, constants().randint) != r.randint.get() ||
        dict_item(d, n.index_fn) != r.index.get()) {
        return std::nullopt;
    }
    PyObject* randint = r.randint.get();
    PyObject* inst = PyMethod_GET_SELF(randint);
    auto* type = reinterpret_cast<PyTypeObject*>(r.cls.get());
    if (Py_TYPE(inst) != type || type->tp_getattro != PyObject_GenericGetAttr ||
        !r.randint_function.unchanged(PyMethod_GET_FUNCTION(randint)) ||
        !r.randrange.unchanged(capi::lookup_in_mro(type, n.randrange)) ||
        !r.randbelow.unchanged(capi::lookup_in_mro(type, n.randbelow)) ||
        capi::lookup_in_mro(type, n.getrandbits) != r.getrandbits.get() || !plain_instance(inst)) {
        return std::nullopt;
    }
    return StockGenerator{inst};
}

std::uint32_t* StockGenerator::words() const noexcept { return random_state(inst)->words; }

int& StockGenerator::index() const noexcept { return random_state(inst)->index; }

}  // namespace tessaro::analysis

namespace tessaro {

void remember_analysis_imports() { analysis::remember_stock_random(lookup(constants().random)); }

}  // namespace tessaro
