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
    explicit DirectDraws(const StockGenerator& g) noexcept : g_(g) {}
    mt::Span span() const noexcept { return {&value_, &value_}; }
    void taken(const std::uint8_t*) noexcept {}
    mt::Span refill()
    {
        value_ = static_cast<std::uint8_t>(g_.draw());
        return {&value_, &value_ + 1};
    }

private:
    const StockGenerator& g_;
    std::uint8_t value_ = 0;
};

}  // namespace

NativeRunner::NativeRunner(const RunTables& t, const std::array<Borrowed, 4>& args,
                           bool direct_first) noexcept
    : t_(t), args_(args), round2_(interpreter_rounder()),
      first_(direct_first ? Source::Direct : Source::Mirror),
      budget_(direct_first ? kDirectSpins : kSpinsPerCheck)
{
}

// Also when unwinding: the generator keeps the draws that were made.
NativeRunner::~NativeRunner() { close(); }

bool NativeRunner::open(Source source)
{
    if (!unobserved()) {
        return false;
    }
    generator_ = stock_generator();
    if (!generator_) {
        return false;
    }
    if (source == Source::Mirror) {
        if (!mirror_) {
            mirror_ = std::make_unique<Mirror>();
        }
        generator_->read(mirror_->state);
        mirror_->draws.load(mirror_->state);
    }
    source_ = source;
    return true;
}

void NativeRunner::close() noexcept
{
    if (source_ == Source::Mirror) {
        mirror_->draws.save(mirror_->state);
        generator_->write(mirror_->state);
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
    if (!run.spins_next()) {
        return run.yes();  // no spin, no draw
    }
    if (source_ == Source::None && !open(first_)) {
        return std::nullopt;
    }
    for (;;) {
        DirectDraws direct(*generator_);
        Step step = source_ == Source::Mirror ? run.play(mirror_->draws, budget_, round2_)
                                              : run.play(direct, budget_, round2_);
        if (step == Step::Finished) {
            return run.yes();
        }
        // Paused before a spin: check signals, then carry on from the mirror.
        checkpoint();
        if (!open(Source::Mirror)) {
            return hand_over(run);
        }
    }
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
