// TAGMEND.CFG and the two optional files: the area list and FastEcho's index.
#pragma once

#include "run/context.h"

namespace tagmend {

void ReadConfiguration(RunContext& ctx);
void DetectAreaList(RunContext& ctx);
void DetectIndexFile(RunContext& ctx);

// The error line of a file that exists but cannot be read or written:
// "File I/O-Error:" + the number field of the code + "-> " + the bare name.
void ReportFileIoError(RunContext& ctx, int code, const std::string& bareName);

}  // namespace tagmend
