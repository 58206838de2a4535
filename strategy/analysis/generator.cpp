// The stock generator's state in place, and the load's look at the `random`
// module it imported.
#include "strategy/analysis/generator.hpp"

#include "strategy/analysis/analysis.hpp"

#include "capi/internals.hpp"

namespace tessaro::analysis {

std::uint32_t* StockGenerator::words() const noexcept { return capi::internals::random_state(inst)->words; }

int& StockGenerator::index() const noexcept { return capi::internals::random_state(inst)->index; }

}  // namespace tessaro::analysis

namespace tessaro {

void remember_analysis_imports() { analysis::check_random_at_load(lookup(constants().random)); }

}  // namespace tessaro
