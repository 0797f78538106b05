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

// Does: one whole run from the platform's command line. "--help" and
// "--version" show their screen alone (no log). Otherwise the log is opened
// (not for a preview nor an empty command) and given the run header, the
// screen shows the banner, and the mode runs: FILE or INDEX, the usage
// screen for no mode, the refusal for any other. Then, in this order: the
// run's temporary files that could not be removed are reported, a preview
// says that it wrote nothing, the channels close, the run lock is let go.
// On failure: nothing is thrown for what the run could not do: each failure
// is reported on the channels and recorded in ctx.outcome, which
// ExitStatus turns into the exit status.
// Requires: a fresh ctx on the platform the run is to use (channels not
// open, settings as made).
void RunDriver(RunContext& ctx);

// 0 all done, 1 something could not be done, 2 the parameter was refused,
// 3 a preview found something the run would write (and nothing failed).
int ExitStatus(const RunContext& ctx);

// Creates the run's state on the given platform, runs, and returns the exit status.
int RunProgram(Platform& platform);

}  // namespace tagmend
