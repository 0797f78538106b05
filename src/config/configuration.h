// TAGMEND.CFG and the two optional files: the area list and FastEcho's index.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

// Does: reads TAGMEND.CFG (found in any letter case in the current folder),
// shown as "Read  : TAGMEND.CFG": its RulesPath and FEPath lines set those
// paths in ctx.settings; lines that begin with ';' are comments.
// On failure: each other line is an "unknown line" error, and the lines
// after it still count. No file there is the error "TAGMEND.CFG nicht
// gefunden" and the settings stay as they were; a file that cannot be read,
// or a folder that cannot be listed, is a File I/O-Error (the latter also
// counts as no file).
// Requires: the channels open.
void ReadConfiguration(RunContext& ctx);
// Where a detection looked for its file: the path the run uses for it (the
// file's own spelling where it was found, the upper-case name where not)
// and whether it is there.
struct FixedFileLookup {
  std::string path;
  bool found = false;
};

// Does: looks the area list (FIDOGER.BBS, in any letter case) up in the
// rules folder and shows "Info  : FIDOGER.BBS Support" where it is there.
// Returns where it looked; what the run then supports is DetectOptionalFiles'.
// On failure: no area list is nothing to report; a folder that cannot be
// listed is a File I/O-Error, and there is then no area list.
// Requires: ReadConfiguration done (the rules path set).
FixedFileLookup DetectAreaList(RunContext& ctx);
// Does: looks RULELIST.FE (in any letter case) up in the FE folder and shows
// "Info  : RULELIST.FE Support" where it is there. Returns where it looked.
// On failure: no index is the error "RULELIST.FE nicht gefunden"; a folder
// that cannot be listed is a File I/O-Error, followed by that error.
// Requires: ReadConfiguration done (the FE path set).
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
