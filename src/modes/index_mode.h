// The INDEX mode: RULELIST.FE rebuilt from the area tags of the rules files,
// none of which is changed.
#pragma once

#include "run/context.h"

namespace tagmend {

// Collects the area tag of every rules file in the table and has the index
// written; a listed folder without a rules file writes it only with "-F".
void RunIndexMode(RunContext& ctx);

}  // namespace tagmend
