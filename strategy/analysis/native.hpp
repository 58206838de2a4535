// Runs of the module's own simulator played natively on the stock generator,
// draw for draw, with the generator's state kept exact at every hand-back.
#pragma once

#include "engine/run.hpp"
#include "strategy/analysis/analysis.hpp"
#include "strategy/analysis/gate.hpp"
#include "strategy/analysis/generator.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace tessaro::analysis {

/// Plays whole runs of one setting. While a run draws from the mirror, the
/// interpreter's generator is behind; it is brought up to date before any
/// Python code can run: at a checkpoint, and when a call of `run` or
/// `run_many` ends, however it ends (a Lease spans each call). After a
/// checkpoint (where Python code may run) the mirror starts again from the
/// generator as that code left it.
class NativeRunner {
public:
    NativeRunner(const RunTables& t, const std::array<Borrowed, 4>& args) noexcept;
    ~NativeRunner();
    NativeRunner(const NativeRunner&) = delete;
    NativeRunner& operator=(const NativeRunner&) = delete;

    /// One run: its answer, or nothing when the generator is not the stock
    /// one at its first spin, or something would see the calls it skips (no
    /// draw was made; the caller takes the literal road). Should that change
    /// during the run (a signal handler ran), the run goes on call for call.
    std::optional<bool> run();
    /// Up to `runs` runs, one after the other, the successful ones counted
    /// in `yes`: fewer when a run cannot start on the stock generator (it is
    /// not played), or after a run during which Python code may have run.
    int run_many(int runs, long long& yes);
    /// Whether Python code may have run (a signal check) since the last ask.
    bool python_ran() noexcept { return std::exchange(python_ran_, false); }
    /// Why the last attempt to open the mirror failed (Native when it opened).
    Gate refusal() const noexcept { return refusal_; }

private:
    /// The stretch of one call in which no Python code runs but at a
    /// checkpoint: the mirror may be opened within it, and it is written back
    /// to the generator when the stretch ends, so no caller has to.
    class Lease {
    public:
        explicit Lease(NativeRunner& r) noexcept : r_(r) {}
        ~Lease() { r_.close(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        NativeRunner& r_;
    };

    bool open();
    /// Writes the mirrored state back to the generator.
    void close() noexcept;
    std::optional<bool> play(Run& run);
    void checkpoint();
    bool hand_over(const Run& run);

    const RunTables& t_;
    std::array<Borrowed, 4> args_;  // base_unit, initial_balance, goal, max_loss
    money::Rounder round2_;
    bool open_ = false;  // the mirror holds the generator's state
    std::uint64_t budget_;
    bool python_ran_ = false;
    Gate refusal_ = Gate::Native;
    std::optional<StockGenerator> generator_;
    std::unique_ptr<mt::Draws> draws_;  // large: on the heap, made at the first open
};

}  // namespace tessaro::analysis
