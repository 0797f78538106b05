// The directory scan of the rules files into the rules file table.
#pragma once

#include "run/context.h"

namespace tagmend {

void ScanRulesDirectory(RunContext& ctx);

}  // namespace tagmend
