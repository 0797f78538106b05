// The FILE mode: each rules file read, decided, replaced where it needs it
// and shown, in table order; then the index and the report.
#pragma once

#include "run/context.h"

namespace tagmend {

// How a FILE run replaces its rules files: in groups that share their
// trips to the disk (Platform::ReplaceFiles), or each on its own as soon as
// it is decided (Platform::ReplaceFile). Either way every line reads the
// same, and none is shown before the file it reports on is replaced.
enum class Replacing { Grouped, OneByOne };

// Every entry of the rules file table in order, the index, the error of a
// rules folder that holds no rules file, then the report. A preview writes
// nothing: it shows each file as if its rewrites were done, and under its
// line the change they would make.
void ProcessRulesFiles(RunContext& ctx, Replacing replacing = Replacing::Grouped);

}  // namespace tagmend
