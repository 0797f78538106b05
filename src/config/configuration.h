// TAGMEND.CFG and the two optional files: the area list and FastEcho's index.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

void ReadConfiguration(RunContext& ctx);

// Where a detection looked for its file: the path the run uses for it (the
// file's own spelling where it was found, the upper-case name where not)
// and whether it is there.
struct FixedFileLookup {
  std::string path;
  bool found = false;
};

FixedFileLookup DetectAreaList(RunContext& ctx);
FixedFileLookup DetectIndexFile(RunContext& ctx);

}  // namespace tagmend
