// Giving a rewritten rules file back its date and time.
#pragma once

#include <optional>

#include "platform/platform.h"
#include "rulesfile/status_words.h"

namespace tagmend {

// A rewrite gives the new file the exact modification time of the text it
// was mended from (the scan's, unless the file was written anew before its
// read) before it takes the old one's place: the replacement sets it on
// the temporary file, and the file is never opened again.
//
// Does: the log-only remark of a time the replacement `written` could not
// set (its time error), or nothing when there is none. Sets no time itself.
std::optional<StatusRemark> TimeNotSetRemark(const ReplaceResult& written);

}  // namespace tagmend
