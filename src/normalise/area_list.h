// Headers created from the area list FIDOGER.BBS.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

// `name` is the 12-character stored name of the rules file in hand.
void CreateHeaderFromAreaList(RunContext& ctx, const std::string& name);

}  // namespace tagmend
