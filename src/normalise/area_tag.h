// Finding the area line of a rules file and bringing its tag into FastEcho's form.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

void ExtractAreaTag(RunContext& ctx);

// The area tag of a line that begins with the area label: at most 80
// characters from column 15, without blanks, in upper case.
std::string AreaTagOf(const std::string& areaLine);

}  // namespace tagmend
