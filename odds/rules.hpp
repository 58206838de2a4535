// tessaro_odds.rules(): the rules table as Python values.
#pragma once

#include "capi/refs.hpp"

namespace tessaro::odds {

/// A new dict of the rules table (rules.cpp says what it holds).
capi::Owned rules_mapping();

}  // namespace tessaro::odds
