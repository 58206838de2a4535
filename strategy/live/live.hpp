// Live play's constant tables.
#pragma once

namespace tessaro {

void make_geometry_constants();
void make_loop_constants();

}  // namespace tessaro
