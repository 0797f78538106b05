// The program's entry and its one pass through a run.
#pragma once

#include <cstdint>
#include <string>

#include "run/context.h"

namespace tagmend {

// The command tail: the arguments joined by single blanks, in CP437.
std::string CommandTail(Platform& platform);

// Reads the number of a "-P:" switch: an optional sign, digits, an optional
// fraction and exponent; rounded half to even and held to -32768..32767.
int16_t ReadHoldDays(const std::string& text);

void RunDriver(RunContext& ctx);

// 0 all done, 1 something could not be done, 2 the parameter was refused.
int ExitStatus(const RunContext& ctx);

// Creates the run's state on the given platform, runs, and returns the exit status.
int RunProgram(Platform& platform);

}  // namespace tagmend
