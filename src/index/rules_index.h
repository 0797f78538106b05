// FastEcho's rules index RULELIST.FE, and the INDEX run mode.
#pragma once

#include <string>

#include "run/context.h"

namespace tagmend {

// The whole index file for the table with the given header stamp.
std::string EncodeRulesIndex(const RulesFileTable& table, DosStamp stamp);

DosStamp CurrentHoldStamp(RunContext& ctx);
void WriteRulesIndex(RunContext& ctx);
void RunIndexMode(RunContext& ctx);

}  // namespace tagmend
