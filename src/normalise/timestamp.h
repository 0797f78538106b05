// Giving a rewritten rules file back its date and time.
#pragma once

#include "run/context.h"

namespace tagmend {

// A rewrite gives the new file the exact modification time of the text it
// was mended from (the scan's, unless the file was written anew before its
// read) before it takes the old one's place: the replacement sets it on
// the temporary file, and the file is never opened again. This tells what
// became of it, from the replacement's result `written`: a time that could
// not be set goes into the open log line only.
void RestoreFileTimestamp(RunContext& ctx, const IoResult& written);

}  // namespace tagmend
