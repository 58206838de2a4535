// The native runs: draws from the mirror or straight from the generator,
// signal checks between bursts of spins, and the hand-back of the state.
#include "native.hpp"

namespace tessaro::analysis {

namespace {

// Spins between two checks for signals (a couple of milliseconds of play).
constexpr std::uint64_t kSpinsPerCheck = 1U << 18;
// Spins drawn through the C method before reading the whole state pays off.
constexpr std::uint64_t kDirectSpins = 512;

/// Draws straight from the generator, one at a time; its state is always
/// current.
class DirectDraws {
public:
    DirectDraws(const StockGenerator& g, const RunTables& t) noexcept : g_(g), t_(t) {}
    bool take(int group) { return t_.group_of[static_cast<std::size_t>(g_.draw())] == group; }

private:
    const StockGenerator& g_;
    const RunTables& t_;
};

// One set of draws kept for the next runner: a run on its own would else
// allocate and free its few kilobytes at every call.
std::unique_ptr<mt::Draws> g_spare;

std::unique_ptr<mt::Draws> take_spare()
{
    if (g_spare) {
        return std::move(g_spare);
    }
    return std::unique_ptr<mt::Draws>(new mt::Draws);
}

}  // namespace

NativeRunner::NativeRunner(const RunTables& t, const std::array<Borrowed, 4>& args,
                           bool single) noexcept
    : t_(t), args_(args), round2_(interpreter_rounder()), single_(single), budget_(kSpinsPerCheck)
{
}

NativeRunner::~NativeRunner()
{
    if (source_ == Source::Mirror) {
        close_unwinding();
    }
    if (!g_spare) {
        g_spare = std::move(draws_);
    }
}

void NativeRunner::close_unwinding() noexcept
{
    // Unwinding with an error set: write the state back without losing it.
    PyObject* error = PyErr_GetRaisedException();
    try {
        close();
    }
    catch (...) {
        PyErr_WriteUnraisable(nullptr);
    }
    PyErr_SetRaisedException(error);
}

bool NativeRunner::open(bool first)
{
    generator_ = stock_generator();
    if (!generator_) {
        return false;
    }
    if (first && single_ && !generator_->in_object()) {
        source_ = Source::Direct;
        budget_ = kDirectSpins;
        return true;
    }
    if (!draws_) {
        draws_ = take_spare();
    }
    in_object_ = generator_->in_object();
    if (in_object_) {
        draws_->load(generator_->object_words(), generator_->object_index());
    }
    else {
        draws_->load(generator_->read(loaded_));
    }
    source_ = Source::Mirror;
    return true;
}

void NativeRunner::close()
{
    if (source_ == Source::Mirror) {
        source_ = Source::None;
        if (in_object_) {
            draws_->save(generator_->object_words(), generator_->object_index());
        }
        else {
            generator_->write(draws_->state(), loaded_, draws_->refilled());
        }
    }
    source_ = Source::None;
}

void NativeRunner::checkpoint()
{
    close();
    python_ran_ = true;
    capi::check_signals();  // a handler may run Python code: the state is current
    budget_ = kSpinsPerCheck;
}

std::optional<bool> NativeRunner::run()
{
    Run run(t_);
    return play(run);
}

std::optional<bool> NativeRunner::play(Run& run)
{
    if (!run.spins_next()) {
        return run.yes();  // no spin, no draw
    }
    if (source_ == Source::None && !open(true)) {
        return std::nullopt;
    }
    for (;;) {
        DirectDraws direct(*generator_, t_);
        Step step = source_ == Source::Mirror ? run.play(*draws_, budget_, round2_)
                                              : run.play(direct, budget_, round2_);
        if (step == Step::Finished) {
            return run.yes();
        }
        // Paused before a spin: check signals, then carry on from the mirror.
        checkpoint();
        if (!open(false)) {
            return hand_over(run);
        }
    }
}

int NativeRunner::run_many(int runs, long long& yes)
{
    Run run(t_);
    int played = 0;
    while (played < runs) {
        run.restart();
        // The common pass in one loop: a run on the open mirror that ends
        // within the spins left before the next signal check.
        if (source_ == Source::Mirror) {
            std::uint64_t budget = budget_;
            const bool spins = run.spins_next();
            const Step step = spins ? run.play(*draws_, budget, round2_) : Step::Finished;
            budget_ = budget;
            if (step == Step::Finished) {
                ++played;
                yes += run.yes() ? 1 : 0;
                continue;
            }
        }
        const std::optional<bool> one = play(run);
        if (!one) {
            break;
        }
        ++played;
        yes += *one ? 1 : 0;
        if (python_ran_) {
            break;
        }
    }
    return played;
}

/// The rest of the run call for call, from the paused loop test.
bool NativeRunner::hand_over(const Run& run)
{
    Loop s;
    s.base_unit = Owned::ref(args_[0]);
    s.initial_balance = object_of(t_.initial_balance);
    s.goal = object_of(t_.goal);
    s.max_loss = object_of(t_.max_loss);
    s.balance = object_of(run.balance());
    s.bet = object_of(run.bet());
    s.counter = run.counter();
    s.group = run.group();
    return general_loop(s).get() == names().yes.get();
}

}  // namespace tessaro::analysis
