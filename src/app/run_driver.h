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

// A command line that asks for a screen of its own: "--help", "/?" or "-?",
// or "--version", in any letter case, blanks aside.
enum class InfoRequest { None, Help, Version };
InfoRequest InfoRequestOf(const std::string& commandText);

// What the switches of the upper-cased command text ask for, and the mode
// text left when they and every blank are cut out. Each switch is cut out
// wherever it stands, every occurrence of it, in this order: "/Q", "-F",
// "-D", then the first "-P:" with the text behind it up to a blank (every
// occurrence of that text).
struct CommandSwitches {
  bool quiet = false;    // "/Q"
  bool force = false;    // "-F"
  bool preview = false;  // "-D"
  int16_t holdDays = 0;  // "-P:"
  std::string modeText;
};
CommandSwitches CutSwitches(std::string command);

void RunDriver(RunContext& ctx);

// 0 all done, 1 something could not be done, 2 the parameter was refused,
// 3 a preview found something the run would write (and nothing failed).
int ExitStatus(const RunContext& ctx);

// Creates the run's state on the given platform, runs, and returns the exit status.
int RunProgram(Platform& platform);

}  // namespace tagmend
