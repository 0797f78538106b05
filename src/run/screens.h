// The banner of every run, the usage screens and the run's report.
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
// The report at the end of a FILE run: the four counters on both channels.
void PrintRunReport(RunContext& ctx);

}  // namespace tagmend
