// Finding the area line of a rules file and bringing its tag into FastEcho's form.
#pragma once

#include "run/context.h"

namespace tagmend {

void ExtractAreaTag(RunContext& ctx);

}  // namespace tagmend
