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
  std::string out;     // standard output (on Windows: as a C-locale pipe would get it)
  std::string rawOut;  // standard output, the very bytes
  std::string err;     // standard error
};

// Runs the program with `args` in `dir`, standard output and standard error
// captured (so neither is a terminal), in the C locale unless `env` says
// otherwise. `env` entries are added to (or, with an empty value, removed
// from) a minimal environment.
//
// A Windows program has no locale: its screen is UTF-8 with CR LF, also in a
// pipe. There `out` is that screen as a POSIX pipe in the C locale gets it
// (LF line ends, '?' for every character outside 20h-7Eh), so that one
// expectation holds for both; `rawOut` keeps what came.
ProgramRun RunTagmend(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

// The same with standard output and standard error on a pseudo terminal;
// `out` then holds what the terminal received. POSIX systems only.
ProgramRun RunTagmendOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {});

// A run that goes on while the test watches it, its output thrown away.
struct StartedRun {
  long pid = -1;            // POSIX
  void* process = nullptr;  // Windows: the process handle
};
StartedRun StartTagmend(const std::string& dir, const std::vector<std::string>& args);
// Stops the run at once (SIGKILL; on Windows TerminateProcess) and waits for
// it; true when it was still working, false when it had ended by itself.
bool KillAndWait(StartedRun* run);

// Replaces every hh:mm:ss at column 2 of a log line by "hh:mm:ss".
std::string MaskLogTimes(const std::string& log);

// Copies the bundled example system into `dir`.
void CopyExamples(const std::string& dir);

}  // namespace tagmend::testing
