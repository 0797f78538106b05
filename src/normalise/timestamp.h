// Giving a rewritten rules file back its date and time.
#pragma once

#include <optional>

#include "normalise/status_words.h"
#include "platform/platform.h"

namespace tagmend {

// A rewrite gives the new file the exact modification time of the text it
// was mended from (the scan's, unless the file was written anew before its
// read) before it takes the old one's place: the replacement sets it on
// the temporary file, and the file is never opened again. This tells what
// became of it, from the replacement's result `written`: the log-only
// remark of a time that could not be set, or nothing.
std::optional<StatusRemark> RestoreFileTimestamp(const IoResult& written);

}  // namespace tagmend
