// Reads doubles (raw, native order) from stdin and writes round(x, 2) as the
// module computes it for each, for comparison with the interpreter's round.
#include "engine/money.hpp"

#include <cstdio>

int main()
{
    double x = 0.0;
    while (std::fread(&x, sizeof x, 1, stdin) == 1) {
        double r = x;
        if (std::fabs(x) < tessaro::money::kFastLimit) {
            r = tessaro::money::round2_fast(x).value;
        }
        std::fwrite(&r, sizeof r, 1, stdout);
    }
    return 0;
}
