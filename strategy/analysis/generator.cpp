// Recognising the stock generator, drawing from it directly, and moving its
// state to and from the native mirror.
#include "generator.hpp"

#include <cstring>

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

bool has_qualname(PyObject* code, const char* qualname) noexcept
{
    PyObject* q = reinterpret_cast<PyCodeObject*>(code)->co_qualname;
    return PyUnicode_Check(q) && PyUnicode_CompareWithASCIIString(q, qualname) == 0;
}

/// A function of the random module's own source, by its globals and code.
bool stock_function(PyObject* f, PyObject* module_dict, const char* qualname) noexcept
{
    return f != nullptr && Py_IS_TYPE(f, &PyFunction_Type) && PyFunction_GET_GLOBALS(f) == module_dict &&
           has_qualname(PyFunction_GET_CODE(f), qualname);
}

/// A C method of `type` by its own name and calling convention.
bool stock_method(PyObject* m, PyTypeObject* type, const char* name, int flags) noexcept
{
    if (m == nullptr || !Py_IS_TYPE(m, &PyMethodDescr_Type) || PyDescr_TYPE(m) != type) {
        return false;
    }
    const PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(m)->d_method;
    return std::strcmp(def->ml_name, name) == 0 && def->ml_flags == flags;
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

/// randrange(start, stop=None, step=_ONE) with the module's _ONE and the
/// operator module's index as `_index`.
bool stock_randrange(PyObject* f, PyObject* d) noexcept
{
    const Names& n = names();
    if (!stock_function(f, d, "Random.randrange")) {
        return false;
    }
    PyObject* defaults = PyFunction_GET_DEFAULTS(f);
    PyObject* one = dict_item(d, n.one);
    PyObject* index = dict_item(d, n.index_fn);
    return defaults != nullptr && PyTuple_CheckExact(defaults) && PyTuple_GET_SIZE(defaults) == 2 &&
           PyTuple_GET_ITEM(defaults, 0) == Py_None && PyTuple_GET_ITEM(defaults, 1) == one &&
           one != nullptr && PyLong_CheckExact(one) && PyLong_AsLong(one) == 1 && index != nullptr &&
           PyCFunction_CheckExact(index) &&
           std::strcmp(reinterpret_cast<PyCFunctionObject*>(index)->m_ml->ml_name, "index") == 0 &&
           module_named(PyCFunction_GET_SELF(index), "_operator");
}

/// No instance attribute of the generator hides a method the draw uses.
bool plain_instance(PyObject* inst)
{
    const Names& n = names();
    Owned dict = Owned::steal(PyObject_GenericGetDict(inst, nullptr));
    for (const Resident* name : {&n.randint, &n.randrange, &n.randbelow, &n.getrandbits, &n.random}) {
        if (dict_item(dict.get(), *name) != nullptr) {
            return false;
        }
    }
    return true;
}

/// The C generator object as the interpreter lays it out: the object header,
/// the read position, the 624 words. Reading and writing it directly saves
/// the 625 ints that getstate() and setstate() build and take apart on every
/// estimate, but it is trusted only where the type has exactly this size and
/// one reading through it matched getstate() (checked once per process).
struct RandomObjectView {
    PyObject_HEAD int index;
    std::uint32_t words[mt::kWords];
};

enum class Layout { Unchecked, Matches, Differs };
Layout g_layout = Layout::Unchecked;

RandomObjectView* view(const StockGenerator& g) noexcept
{
    return reinterpret_cast<RandomObjectView*>(g.inst.get());
}

mt::State read_tuple(Borrowed t)
{
    if (!PyTuple_CheckExact(t.get()) || PyTuple_GET_SIZE(t.get()) != mt::kWords + 1) {
        PyErr_SetString(PyExc_SystemError, "unexpected generator state");
        throw capi::ErrorAlreadySet{};
    }
    mt::State s;
    for (int i = 0; i <= mt::kWords; ++i) {
        const unsigned long v = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(t.get(), i));
        if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            throw capi::ErrorAlreadySet{};
        }
        if (i < mt::kWords) {
            s.words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
        }
        else {
            s.index = static_cast<int>(v);
        }
    }
    if (s.index > mt::kWords) {
        PyErr_SetString(PyExc_SystemError, "unexpected generator state");
        throw capi::ErrorAlreadySet{};
    }
    return s;
}

/// Whether the object itself may be read and written.
bool direct_access(const StockGenerator& g)
{
    if (g.base->tp_basicsize != static_cast<Py_ssize_t>(sizeof(RandomObjectView))) {
        return false;
    }
    if (g_layout == Layout::Unchecked) {
        const mt::State s = read_tuple(capi::call(g.getstate, g.inst));
        const RandomObjectView* v = view(g);
        const bool same = v->index == s.index && std::memcmp(v->words, s.words.data(), sizeof v->words) == 0;
        g_layout = same ? Layout::Matches : Layout::Differs;
    }
    return g_layout == Layout::Matches;
}

}  // namespace

std::optional<StockGenerator> stock_generator()
{
    const Names& n = names();
    Owned module = lookup(constants().random);
    if (!PyModule_CheckExact(module.get())) {
        return std::nullopt;
    }
    PyObject* d = PyModule_GetDict(module.get());
    PyObject* randint = dict_item(d, n.randint);
    PyObject* inst = dict_item(d, n.inst);
    PyObject* cls = dict_item(d, n.Random);
    if (randint == nullptr || !Py_IS_TYPE(randint, &PyMethod_Type) || inst == nullptr ||
        PyMethod_GET_SELF(randint) != inst || cls == nullptr || !PyType_Check(cls) ||
        Py_TYPE(inst) != reinterpret_cast<PyTypeObject*>(cls)) {
        return std::nullopt;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyTypeObject* base = type->tp_base;
    if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
        type->tp_getattro != PyObject_GenericGetAttr ||
        !stock_function(PyMethod_GET_FUNCTION(randint), d, "Random.randint") ||
        !stock_randrange(_PyType_Lookup(type, n.randrange.get()), d) ||
        !stock_function(_PyType_Lookup(type, n.randbelow.get()), d, "Random._randbelow_with_getrandbits")) {
        return std::nullopt;
    }
    PyObject* getrandbits = _PyType_Lookup(type, n.getrandbits.get());
    PyObject* getstate = dict_item(base->tp_dict, n.getstate);
    PyObject* setstate = dict_item(base->tp_dict, n.setstate);
    if (!stock_method(getrandbits, base, "getrandbits", METH_O) ||
        !stock_method(getstate, base, "getstate", METH_NOARGS) ||
        !stock_method(setstate, base, "setstate", METH_O) || !plain_instance(inst)) {
        return std::nullopt;
    }
    StockGenerator g;
    g.inst = Owned::ref(Borrowed(inst));
    g.getrandbits = reinterpret_cast<PyMethodDescrObject*>(getrandbits)->d_method->ml_meth;
    g.getstate = Owned::ref(Borrowed(getstate));
    g.setstate = Owned::ref(Borrowed(setstate));
    g.base = base;
    return g;
}

bool StockGenerator::in_object() const { return direct_access(*this); }

std::uint32_t* StockGenerator::object_words() const noexcept { return view(*this)->words; }

int& StockGenerator::object_index() const noexcept { return view(*this)->index; }

int StockGenerator::draw() const
{
    for (;;) {
        PyObject* bits = getrandbits(inst.get(), constants().int6.get());
        if (bits == nullptr) {
            throw capi::ErrorAlreadySet{};
        }
        const long v = PyLong_AsLong(bits);
        Py_DECREF(bits);
        if (v < 37) {
            return static_cast<int>(v);
        }
    }
}

mt::State StockGenerator::read(Owned& as_tuple) const
{
    if (direct_access(*this)) {
        const RandomObjectView* v = view(*this);
        mt::State s;
        std::memcpy(s.words.data(), v->words, sizeof v->words);
        s.index = v->index;
        as_tuple = Owned{};
        return s;
    }
    as_tuple = capi::call(getstate, inst);
    return read_tuple(as_tuple);
}

void StockGenerator::write(const mt::State& s, Borrowed loaded, bool words_changed) const
{
    if (direct_access(*this)) {
        RandomObjectView* v = view(*this);
        std::memcpy(v->words, s.words.data(), sizeof v->words);
        v->index = s.index;
        return;
    }
    Owned t = Owned::steal(PyTuple_New(mt::kWords + 1));
    for (int i = 0; i < mt::kWords; ++i) {
        PyObject* word = words_changed ? PyLong_FromUnsignedLong(s.words[static_cast<std::size_t>(i)])
                                       : Py_NewRef(PyTuple_GET_ITEM(loaded.get(), i));
        if (word == nullptr) {
            throw capi::ErrorAlreadySet{};
        }
        PyTuple_SET_ITEM(t.get(), i, word);
    }
    PyTuple_SET_ITEM(t.get(), mt::kWords, capi::integer(s.index).release());
    capi::call(setstate, inst, t);
}

}  // namespace tessaro::analysis
