// The native runs: draws from the mirror, signal checks between bursts of
// spins, and the hand-back of the state.
#include "strategy/analysis/native.hpp"

#include <cassert>

namespace tessaro::analysis {

namespace {

// Spins between two checks for signals (a couple of milliseconds of play).
constexpr std::uint64_t kSpinsPerCheck = 1U << 18;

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

NativeRunner::NativeRunner(const RunTables& t, const std::array<Borrowed, 4>& args) noexcept
    : t_(t), args_(args), round2_(interpreter_rounder()), budget_(kSpinsPerCheck)
{
}

// Also when unwinding: the generator keeps the draws that were made.
NativeRunner::~NativeRunner()
{
    close();
    if (!g_spare) {
        g_spare = std::move(draws_);
    }
}

bool NativeRunner::open()
{
    const Permit<StockGenerator> mirror = mirror_draws();
    refusal_ = mirror.why();
    if (!mirror) {
        generator_.reset();
        return false;
    }
    generator_ = *mirror;
    if (!draws_) {
        draws_ = take_spare();
    }
    draws_->load(generator_->words(), generator_->index());
    open_ = true;
    return true;
}

void NativeRunner::close() noexcept
{
    if (open_) {
        draws_->save(generator_->words(), generator_->index(), true);
    }
    open_ = false;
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
    const Lease lease(*this);
    Run run(t_);
    return play(run);
}

std::optional<bool> NativeRunner::play(Run& run)
{
    if (!run.spins_next()) {
        return run.yes();  // no spin, no draw
    }
    if (!open_ && !open()) {
        return std::nullopt;
    }
    for (;;) {
        assert(open_ && "the mirror is read while it holds the generator's state");
        if (run.play(*draws_, budget_, round2_) == Step::Finished) {
            return run.yes();
        }
        // Paused before a spin: check signals, then carry on from the mirror.
        checkpoint();
        if (!open()) {
            return hand_over(run);
        }
    }
}

int NativeRunner::run_many(int runs, long long& yes)
{
    const Lease lease(*this);
    Run run(t_);
    int played = 0;
    long long count = 0;
    while (played < runs) {
        run.restart();
        if (open_) {
            // The common passes in one loop: runs on the open mirror that
            // end within the spins left before the next signal check.
            assert(draws_ && "an open mirror has its draws");
            std::uint64_t budget = budget_;
            mt::Draws& draws = *draws_;
            mt::Draws::Cursor at = draws.cursor();
            bool paused = false;
            for (;;) {
                if (run.spins_next() && run.play(draws, at, budget, round2_) == Step::Paused) {
                    paused = true;
                    break;
                }
                count += run.yes() ? 1 : 0;
                if (++played == runs) {
                    break;
                }
                run.restart();
            }
            draws.seek(at.pos);
            budget_ = budget;
            if (!paused) {
                break;
            }
        }
        Run rest = run;  // a copy, so that `run` stays in registers
        const std::optional<bool> one = play(rest);
        if (!one) {
            break;
        }
        ++played;
        count += *one ? 1 : 0;
        if (python_ran_) {
            break;
        }
    }
    yes += count;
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
