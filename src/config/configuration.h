// TAGMEND.CFG and the two optional files: the area list and FastEcho's index.
#pragma once

#include "run/context.h"

namespace tagmend {

void ReadConfiguration(RunContext& ctx);
void DetectAreaList(RunContext& ctx);
void DetectIndexFile(RunContext& ctx);

}  // namespace tagmend
