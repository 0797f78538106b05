// Finding the area line of a rules file and bringing its tag into FastEcho's form.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

void ExtractAreaTag(RunContext& ctx);

// The area tag of a line that begins with the area label: at most 80
// characters from column 15, without blanks, in upper case.
std::string AreaTagOf(const std::string& areaLine);

// The tag ExtractAreaTag finds in the lines of ctx.text as they stand, with
// nothing changed and nothing shown; empty when they have no area line.
std::string AreaTagAsItStands(const RulesText& text);

}  // namespace tagmend
