// The betting core's constant tables.
#pragma once

namespace tessaro {

void make_fibo_constants();
void make_section_constants();

}  // namespace tessaro
