// The offline analysis's own constant table, made by the load after the module's.
#pragma once

#include "capi/constants.hpp"

#include <array>

namespace tessaro::analysis {

/// The six groups of numbers as lists.
std::array<capi::Constant, 6> make_group_lists();
/// sys.monitoring.get_tool as the load finds it; empty on an interpreter
/// without sys.monitoring.
capi::Owned monitoring_get_tool();

/// The analysis's constants, one line a value.
struct Names {
    capi::Constant yes{"yes"};
    capi::Constant no{"no"};
    capi::Constant index{"index"};
    capi::Constant get_base_units{"get_base_units"};
    capi::Constant probability_text{"Please wait while calculating the probability ..."};
    capi::Constant search_text{"Please wait while calculating the optimal base unit ..."};
    capi::Constant int1000{1000};
    std::array<capi::Constant, 6> groups = make_group_lists();
    // what the stock generator is checked for
    capi::Constant inst{"_inst"};
    capi::Constant Random{"Random"};
    capi::Constant randrange{"randrange"};
    capi::Constant randbelow{"_randbelow"};
    capi::Constant getrandbits{"getrandbits"};
    capi::Constant index_fn{"_index"};
    capi::Constant one{"_ONE"};
    capi::Constant getstate{"getstate"};
    capi::Constant get_tool{monitoring_get_tool()};
};

}  // namespace tessaro::analysis
