// What a FILE run shows of its rules files: one status line for each.
#pragma once

#include <string>

#include "rulesfile/outcome.h"
#include "rulesfile/status_words.h"
#include "run/context.h"

namespace tagmend {

// One remark at the end of both channels' open line, as StatusRemark says.
void ShowStatusRemark(RunContext& ctx, const StatusRemark& remark);

// The status line of a concluded rules file on both channels: "Check : ",
// the 12 stored name characters up to the status column, its words, the
// line end; then the error line of each rewrite whose folder could not be
// flushed. The log entry has the time of day `checkedAt` (TimeText), when
// the file's check began.
void ShowFileStatusLine(RunContext& ctx, const std::string& storedName,
                        const std::string& checkedAt, const ConcludedFile& file);

}  // namespace tagmend
