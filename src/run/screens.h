// The banner of every run and the usage screen.
#pragma once

#include "run/context.h"

namespace tagmend {

void ShowBanner(RunContext& ctx);
// The usage screen of a run without arguments.
void ShowUsage(RunContext& ctx);
// The longer usage screen of "--help": the same with the preview and the
// quiet switch.
void ShowHelp(RunContext& ctx);
// "tagmend" and the version, then the banner's rights line.
void ShowVersion(RunContext& ctx);

}  // namespace tagmend
