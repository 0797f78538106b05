// Giving a rewritten rules file back its date and time.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace tagmend {

// `path` is the rules path and the stored name (which may hold a NUL and
// blanks); `exact` is the modification time the scan saw for the same
// date and time words. With an `origin` (the file a rewrite just put in
// place) the time is set on that file where it stands, not on what the path
// leads to. Failures go into the open log line only.
void RestoreFileTimestamp(RunContext& ctx, const std::string& path, uint16_t date, uint16_t time,
                          const FileTime& exact, const FileOrigin* origin = nullptr);

}  // namespace tagmend
