// How a preview shows the new text of a file it does not write.
#pragma once

#include <string>
#include <vector>

#include "run/context.h"

namespace tagmend {

// The change from `before` to `after` (lines without their line ends) on
// the console as `diff -u` prints it: "--- " and `path`, "+++ ", `path` and
// " (mended)", then the hunks with three lines of context; removed lines in
// LightRed, added ones in LightGreen, everything else in LightGray. Nothing
// at all when the lines are the same.
void ShowFileDiff(RunContext& ctx, const std::string& path, const std::vector<std::string>& before,
                  const std::vector<std::string>& after);

}  // namespace tagmend
