// The live shadow (a build with TESSARO_SHADOW): each decision of a live run
// that the kernel makes on Python objects (the first stake, the loop test,
// the booking, the settlement and the close-out's label) is made again by
// the kernel on native money, from the values the run had and what its host
// calls answered, and the two must agree. Only a run whose values native
// money holds is checked: the stock `round`, exact ints and floats of a safe
// size, a counter the native fibo reaches, fibo's answer the native one, a
// number 0..36 and a section by its own name; any other decision is
// skipped, as the offline gate leaves such runs to the interpreter. No host
// call is made twice: the table's maximum and fibo's answers are those the
// run got. A difference prints the setting and both states and stops the
// process, as the offline shadow does.
#pragma once

#include "engine/live_kernel.hpp"
#include "strategy/live/run.hpp"

namespace tessaro::live::shadow {

#if TESSARO_SHADOW

void first_stake(const Run& run);
void loop_test(const Run& run, live_kernel::Stop got);
void book(const Run& run, Borrowed balance_before);
void settle(const Run& run, live_kernel::Payout got, Borrowed balance_before, Borrowed counter_before);
void label(const Run& run, live_kernel::Label got);

#else

inline void first_stake(const Run&) noexcept {}
inline void loop_test(const Run&, live_kernel::Stop) noexcept {}
inline void book(const Run&, Borrowed) noexcept {}
inline void settle(const Run&, live_kernel::Payout, Borrowed, Borrowed) noexcept {}
inline void label(const Run&, live_kernel::Label) noexcept {}

#endif

}  // namespace tessaro::live::shadow
