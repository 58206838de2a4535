// The binding of the sampler. It admits and rounds the amounts as `live`
// does (so a bad one raises what the run raises for it), releases the
// interpreter lock while the threads sample, takes it back every few
// milliseconds for pending signals, and answers with a LiveSample of counts
// and shares. Only the limited C API is called here; the admission of an
// amount and the tables' names are the bridge's, as for `live`.
#include "odds/sampled.hpp"

#include "odds/sampler.hpp"

#include "bridge/bridge.hpp"
#include "capi/refs.hpp"
#include "engine/rules.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

namespace tessaro::odds {

namespace {

constexpr const char* kFn = "live_sampled";
// Bounds both the automatic thread count and an explicit one; the error text of threads_of spells
// the number out, so the two change together.
constexpr unsigned kMostThreads = 1024;

/// A Python error is set; the call returns NULL.
struct ErrorSet {};

/// An owned reference.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference. Null is how the C API reports a failure with its exception set,
    // so it becomes ErrorSet here, and only a default-made or moved-from Ref holds null.
    explicit Ref(PyObject* p) : p_(p)
    {
        if (p_ == nullptr) {
            throw ErrorSet{};
        }
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    // The swap leaves the old reference with `o`, whose destructor drops it.
    Ref& operator=(Ref&& o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Gives the reference up without dropping it, for a caller or an API call that takes
    // ownership.
    PyObject* release() noexcept
    {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    PyObject* p_ = nullptr;
};

// For calls that answer -1 on failure. Results of 0 and above pass, so a comparison's 0 or 1 can
// go through it too.
void check(int status)
{
    if (status < 0) {
        throw ErrorSet{};
    }
}

// The format's first %s is filled with kFn; a second conversion is allowed only when `value` is
// given, and must then take a Python object (%R or %U).
[[noreturn]] void raise(PyObject* type, const char* format, PyObject* value = nullptr)
{
    if (value != nullptr) {
        PyErr_Format(type, format, kFn, value);
    }
    else {
        PyErr_Format(type, format, kFn);
    }
    throw ErrorSet{};
}

// --- amounts -----------------------------------------------------------------

/// round(x, 2) by the builtin.
Ref round2(PyObject* x)
{
    PyObject* builtins = PyEval_GetBuiltins();
    // Both lookups give borrowed references, so neither goes into a Ref. This one answers null
    // without an exception, which is why one is set by hand below.
    PyObject* round = builtins != nullptr ? PyDict_GetItemString(builtins, "round") : nullptr;
    if (round == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the builtin round is missing");
        throw ErrorSet{};
    }
    return Ref(PyObject_CallFunction(round, "Oi", x, 2));
}

/// The native value of an amount: an int (a bool counts as its int) of at
/// most 2^36 in magnitude, or a float.
Num native(PyObject* v)
{
    // The switch leaves only by the return or a raise; a type that is no number breaks out to the
    // TypeError below it.
    const bridge::Amount a = bridge::amount_of(capi::Borrowed(v), bridge::Bools::AsInts);
    switch (a.admission) {
    case bridge::Admission::Native:
        return a.value;
    case bridge::Admission::IntTooLarge:
        raise(PyExc_ValueError, "%s() solves int amounts up to 2**36 in magnitude, not %R", v);
    case bridge::Admission::NotANumber:
        break;
    }
    Ref name(PyType_GetName(Py_TYPE(v)));
    raise(PyExc_TypeError, "%s() solves int and float amounts, not '%U'", name.get());
}

/// The ValueError of click_on_section for a table it has no points for.
void require_supported(PyObject* table)
{
    bridge::supported_table(bridge::table_names(), capi::Borrowed(table));
}

bool is_instant(PyObject* table)
{
    // Equality is Python's own, so a table object's __eq__ may run and may fail; check() passes
    // that failure on.
    Ref s(PyUnicode_FromString(rules::kInstantTable));
    const int same = PyObject_RichCompareBool(table, s.get(), Py_EQ);
    check(same);
    return same != 0;
}

/// The live run's amounts, rounded as its start-up rounds them:
/// initial_balance, max_loss, goal, then the first stake round(9 * base_unit, 2).
LiveSetting setting_of(PyObject* table, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                       PyObject* max_loss, PyObject* table_max)
{
    // The order decides which error a call with several bad amounts gets: rounding failures come
    // first, then the unsupported table, and only then the amounts that native() refuses.
    Ref ib = round2(initial_balance);
    Ref ml = round2(max_loss);
    Ref g = round2(goal);
    Ref chips(PyLong_FromLong(rules::kFirstStakeChips));
    Ref first(PyNumber_Multiply(chips.get(), base_unit));
    // The rounded stake is dropped: the call is made only for the exception it may raise. The
    // setting takes base_unit itself, unrounded.
    round2(first.get());
    require_supported(table);
    // The fields are filled by position, goal before max_loss, unlike the rounding order above.
    // Braces evaluate left to right, so a bad base_unit is reported first.
    LiveSetting s{native(base_unit), native(ib.get()),  native(g.get()),
                  native(ml.get()),  native(table_max), false};
    // On this table the first number is drawn from 1 to 36 instead of 0 to 36, so the sampler has
    // 36 * 37 = 1332 first passes instead of 1369.
    s.instant = is_instant(table);
    return s;
}

// --- the options ---------------------------------------------------------------

bool is_int(PyObject* v) { return PyLong_Check(v) && !PyBool_Check(v); }

std::uint64_t runs_of(PyObject* v)
{
    if (!is_int(v)) {
        raise(PyExc_TypeError, "%s(): runs must be an int or None, not %R", v);
    }
    const long long n = PyLong_AsLongLong(v);
    // -1 is also a value an int can have, so only a set error means overflow; a real -1 falls to
    // the range test below.
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        raise(PyExc_ValueError, "%s(): runs must be from 1 to 2**62, not %R", v);
    }
    // The upper bound leaves room for the pool's 64-bit run counter, which each thread may push
    // one block of 4096 past the end: 1024 threads add 2^22 at most.
    if (n < 1 || n > (1LL << 62)) {
        raise(PyExc_ValueError, "%s(): runs must be from 1 to 2**62, not %R", v);
    }
    return static_cast<std::uint64_t>(n);
}

// Takes floats and ints but no bools. NaN and infinity get through, so each caller must refuse
// them by its range test; an int too large for a double keeps Python's own exception.
double real_of(PyObject* v, const char* format)
{
    if (!PyFloat_Check(v) && !is_int(v)) {
        raise(PyExc_TypeError, format, v);
    }
    const double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) {
        throw ErrorSet{};
    }
    return x;
}

double precision_of(PyObject* v)
{
    const double p = real_of(v, "%s(): precision must be a number or None, not %R");
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(p >= kFinestPrecision && p < 0.5)) {
        raise(PyExc_ValueError, "%s(): precision must be from 0.0001 to below 0.5, not %R", v);
    }
    return p;
}

double seconds_of(PyObject* v)
{
    const double s = real_of(v, "%s(): seconds must be a number, not %R");
    // The cap also keeps the sampler's deadline in range: 10^6 seconds are 10^15 nanoseconds, well
    // inside 64 bits.
    if (!(s > 0.0 && s <= 1e6)) {
        raise(PyExc_ValueError, "%s(): seconds must be above 0 and at most 1000000, not %R", v);
    }
    return s;
}

std::uint64_t seed_of(PyObject* v)
{
    if (!is_int(v)) {
        raise(PyExc_TypeError, "%s(): seed must be an int, not %R", v);
    }
    const unsigned long long seed = PyLong_AsUnsignedLongLong(v);
    // The converter's failure value, 2^64 - 1, is a valid seed too, so the error indicator alone
    // decides. Negative ints set it as well.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        raise(PyExc_ValueError, "%s(): seed must be from 0 to 2**64 - 1, not %R", v);
    }
    return seed;
}

unsigned threads_of(PyObject* v)
{
    if (v == Py_None) {
        // The library answers 0 when it cannot tell the number of processors; one thread is used
        // then.
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : std::min(n, kMostThreads);
    }
    if (!is_int(v)) {
        raise(PyExc_TypeError, "%s(): threads must be an int or None, not %R", v);
    }
    const long n = PyLong_AsLong(v);
    if (PyErr_Occurred() || n < 1 || n > static_cast<long>(kMostThreads)) {
        PyErr_Clear();
        raise(PyExc_ValueError, "%s(): threads must be from 1 to 1024, not %R", v);
    }
    return static_cast<unsigned>(n);
}

// --- the lock ------------------------------------------------------------------

/// The thread state of this thread's sample, while it runs without the
/// interpreter lock.
thread_local PyThreadState* t_released = nullptr;

/// A pending signal's handler runs now; its exception abandons the sample.
void check_signals()
{
    // The sampler polls this on the thread that called sampled(). t_released is thread-local, so a
    // worker thread would find null here and must not call it.
    PyEval_RestoreThread(t_released);
    const int status = PyErr_CheckSignals();
    // The lock is released again before any throw, so the workers are joined without it and
    // sampled() finds a current state to restore. The handler's exception stays pending in that
    // thread state.
    t_released = PyEval_SaveThread();
    if (status < 0) {
        throw ErrorSet{};
    }
}

/// Past the engine's own rounding lies money the sampler does not take.
double refuse_round(double, void*)
{
    // Runs while the interpreter lock is released, so it must not touch Python: it throws a C++
    // exception, which live_sampled turns into a ValueError once the lock is back.
    throw Unsolvable("this setting's amounts pass 2**43; its odds are not sampled");
}

LiveSample sampled(const LiveSetting& s, const SampleRequest& request)
{
    const money::Rounder round2(refuse_round, nullptr);
    // A signal handler run from check_signals may call live_sampled again on this thread; the
    // outer sample's state is kept here and put back on both ways out.
    PyThreadState* outer = t_released;
    t_released = PyEval_SaveThread();
    try {
        LiveSample out = live_sample(s, round2, request, check_signals);
        PyEval_RestoreThread(t_released);
        t_released = outer;
        return out;
    }
    catch (...) {
        // The lock must be back before the exception leaves, since the handlers in live_sampled
        // call the Python API.
        PyEval_RestoreThread(t_released);
        t_released = outer;
        throw;
    }
}

// --- the answer ----------------------------------------------------------------

PyStructSequence_Field g_fields[] = {
    {"labels", "share of the runs that ended with each outcome label"},
    {"intervals", "each label's interval (lo, hi) at the level"},
    {"level", "the confidence level of the intervals"},
    {"expected_spins", "mean number of spins of the runs"},
    {"expected_balance", "mean final balance of the runs"},
    {"final_balances", "how many runs ended with each final balance, in increasing order"},
    {"stop_reasons", "how many runs each reason ended: the goal, the loss margin, the table maximum"},
    {"runs", "the number of runs sampled"},
    {"seed", "the seed that the runs' streams were made from"},
    {"sampled", "True: these odds are sampled, not exact"},
    {nullptr, nullptr},
};
// The 10 counts the entries of g_fields without the null terminator; a new field needs this
// number, the table and the items in answer() changed together.
PyStructSequence_Desc g_desc = {"tessaro_odds.LiveSample", "Sampled odds of a live run.", g_fields, 10};

// Indexed by the numbers the sampler tallies labels with, so the order must match them; the same
// holds for the reasons below.
constexpr const char* kLabelNames[kLabels] = {"Won", "Lost", "Table Limit", "Tied"};
constexpr const char* kReasonNames[kStopReasons] = {"goal", "loss margin", "table maximum"};

Ref floating(double x) { return Ref(PyFloat_FromDouble(x)); }
Ref count(std::uint64_t n) { return Ref(PyLong_FromUnsignedLongLong(n)); }

// Keeps the kind of the money: a setting played in ints gets int keys such as 120, not 120.0.
Ref amount(Num v) { return v.is_int ? Ref(PyLong_FromLongLong(v.i)) : floating(v.d); }

void set(PyObject* dict, const char* key, const Ref& value)
{
    check(PyDict_SetItemString(dict, key, value.get()));
}

Ref answer(const LiveSample& o, std::uint64_t seed)
{
    const double runs = static_cast<double>(o.runs);
    Ref labels(PyDict_New());
    Ref intervals(PyDict_New());
    for (std::size_t k = 0; k < kLabels; ++k) {
        set(labels.get(), kLabelNames[k], floating(static_cast<double>(o.labels[k]) / runs));
        // A label that no run had still gets an interval: it starts at exactly 0 and its upper end
        // stays above 0.
        const auto [lo, hi] = wilson_interval(o.labels[k], o.runs, kSampleZ);
        Ref a = floating(lo);
        Ref b = floating(hi);
        set(intervals.get(), kLabelNames[k], Ref(PyTuple_Pack(2, a.get(), b.get())));
    }
    Ref balances(PyDict_New());
    // The sampler lists the balances in increasing order and a dict keeps insertion order, which
    // gives the field its promised order.
    for (const auto& [balance, n] : o.balances) {
        check(PyDict_SetItem(balances.get(), amount(balance).get(), count(n).get()));
    }
    Ref reasons(PyDict_New());
    for (std::size_t k = 0; k < kStopReasons; ++k) {
        set(reasons.get(), kReasonNames[k], count(o.reasons[k]));
    }
    Ref out(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(live_sample_type())));
    // In the order of g_fields, since the slots are filled by position.
    Ref items[] = {std::move(labels),
                   std::move(intervals),
                   floating(kSampleLevel),
                   floating(static_cast<double>(o.spins) / runs),
                   floating(o.expected_balance),
                   std::move(balances),
                   std::move(reasons),
                   count(o.runs),
                   count(seed),
                   Ref(Py_NewRef(Py_True))};
    Py_ssize_t i = 0;
    for (Ref& item : items) {
        // SetItem takes over the reference, so the Ref must let go of it or it would be dropped
        // twice.
        PyStructSequence_SetItem(out.get(), i++, item.release());
    }
    return out;
}

}  // namespace

PyObject* live_sample_type()
{
    static PyObject* type = reinterpret_cast<PyObject*>(PyStructSequence_NewType(&g_desc));
    return type;
}

PyObject* live_sampled(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"table", "base_unit", "initial_balance", "goal", "max_loss", "table_max",
                                     "runs",  "precision", "seconds",         "seed", "threads",  nullptr};
    PyObject *table, *base_unit, *initial_balance, *goal, *max_loss, *table_max;
    // seed alone starts as null: an explicit seed=None is refused with a TypeError, while None for
    // the other options means their default.
    PyObject *runs = Py_None, *precision = Py_None, *seconds = Py_None, *seed = nullptr, *threads = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOO|$OOOOO:live_sampled", const_cast<char**>(keywords),
                                     &table, &base_unit, &initial_balance, &goal, &max_loss, &table_max,
                                     &runs, &precision, &seconds, &seed, &threads)) {
        return nullptr;
    }
    try {
        const LiveSetting s = setting_of(table, base_unit, initial_balance, goal, max_loss, table_max);
        SampleRequest request;
        if (runs != Py_None && precision != Py_None) {
            raise(PyExc_ValueError, "%s(): give runs or precision, not both");
        }
        // 0 means "not given" to the sampler, for runs and precision alike; accepted values start
        // above it. Runs are looked at first, then precision, and seconds count only when both are
        // absent, though they are checked regardless.
        request.runs = runs != Py_None ? runs_of(runs) : 0;
        request.precision = precision != Py_None ? precision_of(precision) : 0.0;
        request.seconds = seconds != Py_None ? seconds_of(seconds) : 10.0;
        request.seed = seed != nullptr ? seed_of(seed) : 0;
        request.threads = threads_of(threads);
        // Each run's stream depends only on the seed and the run's index, so a fixed number of
        // runs gives the same counts on any number of threads.
        return answer(sampled(s, request), request.seed).release();
    }
    catch (const ErrorSet&) {
        return nullptr;
    }
    catch (const capi::ErrorAlreadySet&) {
        return nullptr;
    }
    catch (const Unsolvable& e) {
        PyErr_Format(PyExc_ValueError, "%s(): %s", kFn, e.what());
        return nullptr;
    }
    catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    catch (const std::system_error& e) {
        // Thrown when a thread cannot be started; the pool has by then stopped and joined those
        // already running.
        PyErr_Format(PyExc_RuntimeError, "%s(): no thread for the sample (%s)", kFn, e.what());
        return nullptr;
    }
}

}  // namespace tessaro::odds
