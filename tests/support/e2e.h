// Running the built tagmend binary in a folder of a test's own.
#pragma once

#include <functional>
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
  int exitStatus = -1;    // -1 when the program did not exit by itself
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed after RunOptions::timeoutSeconds
  std::string out;        // standard output (on Windows: as a C-locale pipe would get it)
  std::string rawOut;     // standard output, the very bytes
  std::string err;        // standard error
};

// What RunTagmendWith does beyond RunTagmend.
struct RunOptions {
  std::map<std::string, std::string> env;  // as for RunTagmend
  // Runs in the child once its standard streams are set, just before the
  // program starts: a resource limit, another standard output.
  std::function<void()> inChild;
  // When >= 0, standard output is a pipe whose reading end is closed once
  // that many bytes have come through (0: before the program starts), the
  // way `tagmend FILE | head -c N` ends it; `out` holds those bytes.
  long closeOutputAfter = -1;
  // A run still going after this many seconds is killed (timedOut).
  int timeoutSeconds = 60;
  // The program to run; the built tagmend when empty.
  std::string binary;
  // Runs in the test once the program is started (after the output pipe is
  // handled), with its process id: to send it a signal at a chosen moment.
  std::function<void(int pid)> whileRunning;
};

// Runs the program with `args` in `dir`, standard output and standard error
// captured (so neither is a terminal), in the C locale unless `env` says
// otherwise. `env` entries are added to (or, with an empty value, removed
// from) a minimal environment.
//
// A Windows program has no locale: in a pipe its screen is in the OEM code
// page with CR LF. There `out` is that screen as a POSIX pipe in the C locale
// gets it (LF line ends, '?' for every character outside 20h-7Eh), so that
// one expectation holds for both; `rawOut` keeps what came.
ProgramRun RunTagmend(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

// The same with the extras of `options`; standard error goes to a file.
ProgramRun RunTagmendWith(const std::string& dir, const std::vector<std::string>& args,
                          const RunOptions& options);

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

// A run on a console of its own (Windows only), through the helper
// tests/support/console_main.cpp: `program` (the built tagmend when empty)
// with `args` in `dir`, `env` as for RunTagmend. With TAGMEND_TEST_HOLD_AT in
// `env` the program is to be the hold build; `send` ("ctrl-c", "ctrl-break"
// or "none") goes to the console once the run is held.
struct ConsoleRun {
  std::map<std::string, std::vector<std::string>> facts;  // the report's words by key
  std::vector<std::string> rows;                          // the screen, UTF-8
  std::vector<std::string> colours;                       // per row: two hex digits a cell
  // The fact's words, or "" when the report lacks it.
  std::string Fact(const std::string& key, size_t word = 0) const;
  // The rows as one text, without the colour sequences that a console
  // which does not act on them (Wine's) shows as text.
  std::string Text() const;
};
ConsoleRun RunOnConsole(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args, const std::string& send,
                        const std::map<std::string, std::string>& env = {});

// Built with AddressSanitizer, which reserves address space and file
// handles of its own: the program cannot run under tight resource limits.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

#ifndef _WIN32
// For RunOptions::inChild: sets a resource limit (setrlimit), hard and soft.
std::function<void()> Limit(int resource, unsigned long long value);

// The hold build (TAGMEND_HOLD_BINARY) stops in its `at`-th replacement and
// writes the path of that replacement's temporary file and '\n' to the pipe
// end `holdFd`; it goes on when it reads a byte from `resumeFd` (with none,
// at once). The environment entries that say so, for RunOptions::env.
std::map<std::string, std::string> HoldEnv(int holdFd, int at, int resumeFd = -1);
// One line read from `fd`, without its '\n': what the hold build wrote
// when it was held ("" when it ended first).
std::string ReadLine(int fd);
#endif

// Replaces every hh:mm:ss at column 2 of a log line by "hh:mm:ss".
std::string MaskLogTimes(const std::string& log);

// The full path that the program, run in `dir`, gives `relative` (written
// with "/"): on POSIX below the name getcwd gives `dir` (its links
// resolved), on Windows below `dir` as it is given, with "\" throughout.
std::string FullPathIn(const std::string& dir, const std::string& relative);

// Copies the bundled example system into `dir`.
void CopyExamples(const std::string& dir);

}  // namespace tagmend::testing
