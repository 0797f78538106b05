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

// Looks for the area list in the rules folder, and for the index in the
// FastEcho folder, each with its line: "Info  : ... Support" where found;
// for the index, where not found, an error line.
FixedFileLookup DetectAreaList(RunContext& ctx);
FixedFileLookup DetectIndexFile(RunContext& ctx);

// What a run supports, by which optional files it found.
struct RunSupport {
  bool areaList = false;  // headers from the area list
  bool index = false;     // the index is written (where a rebuild is asked for)
};
RunSupport SupportOf(bool areaListFound, bool indexFound);

// What a run looked for and where: the area list (a FILE run only) and the index.
struct OptionalFiles {
  FixedFileLookup areaList;
  FixedFileLookup index;
};
enum class DetectFor { FileRun, IndexRun };

// The detections of a run in their order, and what the run then supports
// (SupportOf) and where it reads the area list, in the settings.
OptionalFiles DetectOptionalFiles(RunContext& ctx, DetectFor run);

}  // namespace tagmend
