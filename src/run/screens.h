// The banner of every run and the usage screen.
#pragma once

#include "run/context.h"

namespace tagmend {

void ShowBanner(RunContext& ctx);
void ShowUsage(RunContext& ctx);

}  // namespace tagmend
