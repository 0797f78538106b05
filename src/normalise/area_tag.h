// Finding the area line of a rules file and bringing its tag into FastEcho's form.
#pragma once

#include <string>
#include <vector>

namespace tagmend {

// What ExtractAreaTag found in a file's lines.
struct ExtractedAreaTag {
  bool areaLineFound = false;
  std::string tag;       // the area line's tag; empty when there is none
  bool changed = false;  // the area line was rewritten with the tag
};

// Finds the first line that begins with the area label and takes its tag;
// rewrites that line when its value is not in FastEcho's form already.
ExtractedAreaTag ExtractAreaTag(std::vector<std::string>& lines);

// The area tag of a line that begins with the area label: at most 80
// characters from column 15, without blanks, in upper case.
std::string AreaTagOf(const std::string& areaLine);

// The tag ExtractAreaTag finds in `lines` as they stand, with nothing
// changed; empty when they have no area line.
std::string AreaTagAsItStands(const std::vector<std::string>& lines);

}  // namespace tagmend
