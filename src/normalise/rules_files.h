// The FILE-mode work loop over the rules files, and its report.
#pragma once

#include "run/context.h"

namespace tagmend {

void ProcessRulesFiles(RunContext& ctx);

}  // namespace tagmend
