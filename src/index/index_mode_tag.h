// The area tag an INDEX run takes from a rules file, which it reads only as
// far as its area line and never changes.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace tagmend {

// The area tag an INDEX run takes from one line of a rules file: the line,
// upper-cased, without its spaces, colons and every "AREA". Empty (no value)
// when the line is not an area line, that is has no "AREA" in any case.
std::optional<std::string> IndexModeAreaTag(const std::string& line);

// What reading a rules file for its INDEX-mode tag found.
struct IndexModeTag {
  std::optional<std::string> tag;  // none when no line is an area line
  IoResult failure;                // the file could not be read
};

// Reads the rules file at `path` only as far as its area line, however
// long the file is.
IndexModeTag ReadIndexModeAreaTag(Platform& platform, const std::string& path);

}  // namespace tagmend
