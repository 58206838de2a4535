// Every decision of when a native road may stand in for the rules: the load's
// check of the stock generator, the questions each call asks, and the hook
// that writes out their answers.
#include "strategy/analysis/gate.hpp"

#include "bridge/bridge.hpp"
#include "engine/mersenne.hpp"
#include "strategy/analysis/analysis.hpp"

#include "capi/internals.hpp"
#include "strategy/shell/callables.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaro::analysis {

namespace {

bool g_explain = false;

void write(const char* what, const char* answer) noexcept
{
    if (g_explain) [[unlikely]] {
        std::fprintf(stderr, "Tessaro: %s: %s\n", what, answer);
        std::fflush(stderr);
    }
}

// --- lookups that run no Python code ---------------------------------------------

PyObject* dict_item(PyObject* dict, Borrowed key) noexcept
{
    PyObject* v = PyDict_GetItemWithError(dict, key.get());
    if (v == nullptr) {
        PyErr_Clear();  // a missing or odd entry only means "not stock"
    }
    return v;
}

/// Whether looking `name` up in the namespace now (the module's dict, then
/// the builtins' where the name is missing) runs no Python code: every key it
/// can meet is an exact str.
bool silent_lookup(Borrowed name) noexcept
{
    Borrowed globals = shell().globals();
    if (!capi::exact_str_keys(globals)) {
        return false;
    }
    if (PyDict_GetItemWithError(globals.get(), name.get()) != nullptr) {
        return true;  // found among exact str keys: only strings were compared
    }
    return capi::exact_str_keys(shell().builtins_dict());
}

/// Whether `round` is the stock one, so that round(x, 2) may be computed natively.
bool stock_round() noexcept { return builtins().stock_round; }

// --- money ---------------------------------------------------------------------------

/// The native value of an amount: an exact float, or an exact int of a safe
/// size (a bool is no int to the rules' road: round gives it back as an int).
std::optional<Num> num_of(Borrowed v) noexcept { return bridge::native_amount(v, bridge::Bools::Refused); }

/// The native values of the four amounts, or MoneyNotNative.
Permit<Money> money_of(const std::array<Borrowed, 4>& args) noexcept
{
    auto b = num_of(args[0]), i = num_of(args[1]), g = num_of(args[2]), m = num_of(args[3]);
    if (b && i && g && m) {
        return Permit<Money>::granted(Money{*b, *i, *g, *m});
    }
    return Permit<Money>::refused(Gate::MoneyNotNative);
}

// --- observers -----------------------------------------------------------------------

/// Whether a sys.monitoring tool holds one of the tool ids 0 to 5.
bool monitoring_tool_registered() noexcept
{
    PyObject* get_tool = names().get_tool.get();
    if (get_tool == nullptr) {
        return false;  // an interpreter without sys.monitoring
    }
    for (long id = 0; id < 6; ++id) {
        PyObject* tool = PyLong_FromLong(id);
        PyObject* name = tool ? PyObject_CallOneArg(get_tool, tool) : nullptr;
        Py_XDECREF(tool);
        if (name == nullptr) {
            PyErr_Clear();
            return true;  // when in doubt, the calls are made
        }
        const bool registered = name != Py_None;
        Py_DECREF(name);
        if (registered) {
            return true;
        }
    }
    return false;
}

/// Whether no profile or trace function is set in this thread, and no
/// sys.monitoring tool is registered: either would see the Python calls
/// (randint and what it calls) that a native run skips.
bool unobserved() noexcept { return !capi::internals::profiled_or_traced() && !monitoring_tool_registered(); }

// --- what a draw goes through ----------------------------------------------------------

/// What randint(0, 36) goes through, as `random`'s namespace and the
/// generator's class hold it now, read with no Python code run: the bound
/// method randint, its instance and function, the module's _index (which
/// randrange calls), and randrange, _randbelow and getrandbits as the class's
/// MRO holds them (null where missing).
struct DrawPath {
    PyObject* randint;
    PyObject* inst;
    PyTypeObject* type;
    PyObject* randint_function;
    PyObject* index;
    PyObject* randrange;
    PyObject* randbelow;
    PyObject* getrandbits;
};

/// The path from `random`'s namespace `d`, when its randint is a bound method.
std::optional<DrawPath> read_path(PyObject* d) noexcept
{
    const Names& n = names();
    PyObject* randint = dict_item(d, constants().randint);
    if (randint == nullptr || !Py_IS_TYPE(randint, &PyMethod_Type)) {
        return std::nullopt;
    }
    PyObject* inst = PyMethod_GET_SELF(randint);
    PyTypeObject* type = Py_TYPE(inst);
    return DrawPath{randint,
                    inst,
                    type,
                    PyMethod_GET_FUNCTION(randint),
                    dict_item(d, n.index_fn),
                    capi::lookup_in_mro(type, n.randrange),
                    capi::lookup_in_mro(type, n.randbelow),
                    capi::lookup_in_mro(type, n.getrandbits)};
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

/// The checked description of the stock generator that the load kept: the
/// module and what a draw goes through, each found to be the module's own.
/// Until the load's checks have all passed it describes nothing.
struct KeptGenerator {
    bool kept = false;
    Resident module, randint, cls, index, getrandbits;
    Function randint_function, randrange, randbelow;

    void keep(Borrowed m, const DrawPath& p) noexcept
    {
        module.keep(Owned::ref(m));
        randint.keep(Owned::ref(Borrowed(p.randint)));
        cls.keep(Owned::ref(Borrowed(reinterpret_cast<PyObject*>(p.type))));
        index.keep(Owned::ref(Borrowed(p.index)));
        getrandbits.keep(Owned::ref(Borrowed(p.getrandbits)));
        randint_function.remember(p.randint_function);
        randrange.remember(p.randrange);
        randbelow.remember(p.randbelow);
        kept = true;
    }
    /// Whether a draw now goes through what was kept.
    bool still(const DrawPath& p) const
    {
        return p.randint == randint.get() && p.index == index.get() &&
               p.type == reinterpret_cast<PyTypeObject*>(cls.get()) &&
               p.type->tp_getattro == PyObject_GenericGetAttr &&
               randint_function.unchanged(p.randint_function) && randrange.unchanged(p.randrange) &&
               randbelow.unchanged(p.randbelow) && p.getrandbits == getrandbits.get() &&
               plain_instance(p.inst);
    }
};
KeptGenerator g_stock;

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
    const capi::internals::RandomObject* v = capi::internals::random_state(inst);
    return v->index == s->index && std::memcmp(v->words, s->words.data(), sizeof v->words) == 0;
}

/// The load's check of `random`; keeps the description when every check passes.
GeneratorCheck check_random(Borrowed module)
{
    const Names& n = names();
    g_stock.kept = false;
    if (!PyModule_CheckExact(module.get())) {
        return GeneratorCheck::NotAModule;
    }
    PyObject* d = PyModule_GetDict(module.get());
    if (!capi::exact_str_keys(Borrowed(d))) {
        return GeneratorCheck::NamespaceKeys;
    }
    // randint is the bound method of random._inst, an instance of random.Random.
    const std::optional<DrawPath> p = read_path(d);
    PyObject* cls = dict_item(d, n.Random);
    if (!p || p->inst != dict_item(d, n.inst) || cls == nullptr || !PyType_Check(cls) ||
        p->type != reinterpret_cast<PyTypeObject*>(cls) || !stock_index(p->index)) {
        return GeneratorCheck::NotTheStockRandint;
    }
    PyTypeObject* base = p->type->tp_base;
    if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 ||
        p->type->tp_getattro != PyObject_GenericGetAttr ||
        !stock_function(p->randint_function, d, "Random.randint") || !stock_randrange(p->randrange, d) ||
        !stock_function(p->randbelow, d, "Random._randbelow_with_getrandbits")) {
        return GeneratorCheck::MethodsReplaced;
    }
    Owned base_dict = Owned::steal(PyType_GetDict(base));  // never null for a ready type
    PyObject* getstate = base_dict ? dict_item(base_dict.get(), n.getstate) : nullptr;
    if (!stock_method(p->getrandbits, base, "getrandbits", METH_O) ||
        !stock_method(getstate, base, "getstate", METH_NOARGS) || !plain_instance(p->inst)) {
        return GeneratorCheck::MethodsReplaced;
    }
    if (!layout_matches(p->inst, base, getstate)) {
        return GeneratorCheck::LayoutUnknown;
    }
    g_stock.keep(module, *p);
    return GeneratorCheck::Stock;
}

}  // namespace

// --- the answers ---------------------------------------------------------------------

const char* gate_name(Gate g) noexcept
{
    switch (g) {
    case Gate::Native:
        return "native";
    case Gate::RoundReplaced:
        return "round replaced";
    case Gate::MoneyNotNative:
        return "money not native";
    case Gate::RangeReplaced:
        return "range replaced";
    case Gate::SimulatorReplaced:
        return "simulator replaced";
    case Gate::CountIsObject:
        return "count is an object";
    case Gate::Observed:
        return "observed";
    case Gate::NoStockGenerator:
        return "no stock generator";
    case Gate::RandomChanged:
        return "random changed";
    case Gate::NotAMachineInt:
        return "not a machine int";
    }
    return "unknown";
}

const char* generator_check_name(GeneratorCheck c) noexcept
{
    switch (c) {
    case GeneratorCheck::Stock:
        return "stock generator";
    case GeneratorCheck::NotAModule:
        return "random is not a module";
    case GeneratorCheck::NamespaceKeys:
        return "random's namespace has keys that are not str";
    case GeneratorCheck::NotTheStockRandint:
        return "randint is not the stock generator's";
    case GeneratorCheck::MethodsReplaced:
        return "the generator's methods are replaced";
    case GeneratorCheck::LayoutUnknown:
        return "the generator's state is not laid out as mirrored";
    }
    return "unknown";
}

// --- at load -------------------------------------------------------------------------

GeneratorCheck check_random_at_load(Borrowed module)
{
    const GeneratorCheck answer = check_random(module);
    write("load", generator_check_name(answer));
    return answer;
}

// --- at each call ----------------------------------------------------------------------

Permit<Money> simulator_call(const std::array<Borrowed, 4>& args) noexcept
{
    if (!stock_round()) {
        return Permit<Money>::refused(Gate::RoundReplaced);
    }
    return money_of(args);
}

Permit<Money> live_setting(const std::array<Borrowed, 4>& args) noexcept { return simulator_call(args); }

bool stock_range() noexcept { return builtins().range.get() == reinterpret_cast<PyObject*>(&PyRange_Type); }

Permit<Money> estimate_call(const std::array<Borrowed, 4>& args) noexcept
{
    if (!stock_range()) {
        return Permit<Money>::refused(Gate::RangeReplaced);
    }
    return simulator_call(args);
}

Gate estimate_pass(Borrowed simulator, bool count_is_object) noexcept
{
    if (count_is_object) {
        return Gate::CountIsObject;
    }
    if (!is_own_callable(simulator, "Tessaro_Simulator") || !silent_lookup(constants().Tessaro_Simulator)) {
        return Gate::SimulatorReplaced;
    }
    return Gate::Native;
}

Permit<StockGenerator> mirror_draws()
{
    using P = Permit<StockGenerator>;
    if (!unobserved()) {
        return P::refused(Gate::Observed);
    }
    if (!g_stock.kept) {
        return P::refused(Gate::NoStockGenerator);
    }
    if (!silent_lookup(constants().random)) {
        return P::refused(Gate::RandomChanged);
    }
    // random.randint as the rules fetch it, and what it calls.
    Owned module = lookup(constants().random);
    if (module.get() != g_stock.module.get() || !PyModule_CheckExact(module.get())) {
        return P::refused(Gate::RandomChanged);
    }
    PyObject* d = PyModule_GetDict(module.get());
    if (!capi::exact_str_keys(Borrowed(d))) {
        return P::refused(Gate::RandomChanged);
    }
    const std::optional<DrawPath> p = read_path(d);
    if (!p || !g_stock.still(*p)) {
        return P::refused(Gate::RandomChanged);
    }
    return P::granted(StockGenerator{p->inst});
}

bool native_round(Borrowed x) noexcept { return stock_round() && PyFloat_CheckExact(x.get()); }

bool skip_round(Borrowed x) noexcept { return stock_round() && PyLong_CheckExact(x.get()); }

Permit<long long> fibo_call(Borrowed n) noexcept
{
    if (!stock_range()) {
        return Permit<long long>::refused(Gate::RangeReplaced);
    }
    const std::optional<long long> v = bridge::machine_int(n);
    if (!v) {
        return Permit<long long>::refused(Gate::NotAMachineInt);
    }
    return Permit<long long>::granted(*v);
}

// --- the test hook -------------------------------------------------------------------

void read_explain_setting() noexcept
{
    const char* value = std::getenv("TESSARO_EXPLAIN");
    g_explain = value != nullptr && *value != '\0';
}

void explain(const char* callable, Gate g) noexcept { write(callable, gate_name(g)); }

}  // namespace tessaro::analysis
