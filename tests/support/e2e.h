// Running the built tagmend binary in a folder of a test's own.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tagmend::testing {

// The banner that opens every run's screen, as a pipe in the C locale receives it.
inline const std::string kBanner =
    "\n"
    "TAGMEND - FastEcho kompatible Rules, v0.40        Utility f?r FastEcho\n"
    "Written by the TAGMEND authors for FidoNet systems running FastEcho.\n"
    "Copyright (c) 2026 the TAGMEND authors. All rights reserved.\n"
    "\n";

struct ProgramRun {
  int exitStatus = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program with `args` in `dir`, standard output and standard error
// captured (so neither is a terminal), in the C locale unless `env` says
// otherwise. `env` entries are added to (or, with an empty value, removed
// from) a minimal environment.
ProgramRun RunTagmend(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

// The same with standard output and standard error on a pseudo terminal;
// `out` then holds what the terminal received.
ProgramRun RunTagmendOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {});

// Replaces every hh:mm:ss at column 2 of a log line by "hh:mm:ss".
std::string MaskLogTimes(const std::string& log);

// Copies the bundled example system into `dir`.
void CopyExamples(const std::string& dir);

}  // namespace tagmend::testing
