/*
 * Runs the program under test as a child process and collects its exit status and output for the
 * end-to-end tests, with one implementation for Windows and one for POSIX. A run gets a small
 * built environment, never the test's full one, and its standard streams go to a null device,
 * pipes, files, a terminal or a console. RunTagmend and its variants wait for the end and return a
 * ProgramRun, while StartTagmend returns at once and its StartedRun must go to KillAndWait.
 * RunOnConsole starts a helper on a console of its own and parses the report file it leaves. The
 * last functions, shared by both platforms, prepare or normalise test data.
 */
#include "support/e2e.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <cwchar>
#include <thread>

#include "support/quoted.h"
#include "support/windows_api.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tagmend::testing {

namespace {

// The minimal environment a run gets, with the test's own entries added or
// (with an empty value) removed.
std::map<std::string, std::string> EnvironmentOf(const std::map<std::string, std::string>& env,
                                                 std::map<std::string, std::string> environment) {
  // Set before the test's entries are applied, so a test can still replace LC_ALL or remove it
  // with an empty value.
  environment["LC_ALL"] = "C";
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      environment.erase(key);
    } else {
      environment[key] = value;
    }
  }
  return environment;
}

}  // namespace

#ifdef _WIN32

namespace {

std::string Narrow(const wchar_t* wide, size_t length) {
  // The conversion call treats a length of zero as an error, so empty text is answered here. With
  // an explicit length the computed size counts no terminator.
  if (length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &out[0], size, nullptr, nullptr);
  return out;
}

// What a Windows program needs to start at all (the system folders, the
// search path, the temporary folder) and what Wine carries over (its
// settings, so that a run stays as quiet as the test).
std::map<std::string, std::string> SystemEnvironment() {
  std::map<std::string, std::string> kept;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return kept;
  // The block is a series of null-terminated entries closed by an empty one, so each step skips an
  // entry and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::string text = Narrow(entry, std::wcslen(entry));
    // The search starts at 1 because Windows keeps entries whose name itself begins with '='.
    // "=C:=C:\work" yields the name "=C:", which the list below then drops.
    const size_t equals = text.find('=', 1);
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    std::string upper = name;
    // Windows ignores case in variable names, so the comparison uses an upper-case copy. The entry
    // is kept under its own spelling, such as "Path".
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool wanted = upper == "SYSTEMROOT" || upper == "SYSTEMDRIVE" || upper == "WINDIR" ||
                        upper == "PATH" || upper == "TEMP" || upper == "TMP" ||
                        upper.compare(0, 4, "WINE") == 0;
    if (wanted) kept[name] = text.substr(equals + 1);
  }
  FreeEnvironmentStringsW(block);
  return kept;
}

// Builds the layout CreateProcessW expects: each entry ends in a null and one more null closes the
// block, so A=1 and B=2 become "A=1\0B=2\0\0". Callers must pass CREATE_UNICODE_ENVIRONMENT, since
// the characters are wide.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::wstring block;
  for (const auto& [key, value] : EnvironmentOf(env, SystemEnvironment())) {
    block += WideOf(key + "=" + value);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Sole owner of a Windows handle, closed on destruction. Copying is disabled because two owners
// would close the same handle twice. Null and INVALID_HANDLE_VALUE both count as empty, and Close
// may be repeated.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // Lets an API call store a handle directly. It does not close a handle already held, so use it
  // only on an empty object.
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// Reads until the pipe breaks, which happens only when every copy of the write end is closed. The
// caller must therefore close its own copy first, or this never returns.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0)
    bytes.append(buffer, got);
  return bytes;
}

// Starts `program` in `dir`, with the given standard handles (inheritable);
// with none, on a console of its own without a window.
HANDLE StartProgram(const std::string& program, const std::string& dir,
                    const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, HANDLE in, HANDLE out,
                    HANDLE err) {
  const std::wstring binary = WideOf(program);
  // Not const, because CreateProcessW requires a command line buffer it may write to.
  std::wstring commandLine = Quoted(binary);
  for (const std::string& arg : args) commandLine += L" " + Quoted(WideOf(arg));
  std::wstring environment = EnvironmentBlock(env);
  const std::wstring folder = WideOf(dir);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // `out` alone decides between the two ways of starting; `in` and `err` are used only when it is
  // set.
  if (out != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
  } else {
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION process{};
  // Under Wine a start fails now and then for no reason of the program's
  // (about once in some thousand starts of a full parallel test run); a
  // start is tried three times before the test fails on it.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Handle inheritance is on, so the child receives every inheritable handle of this process,
    // not just the three standard ones.
    if (CreateProcessW(binary.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags,
                       &environment[0], folder.c_str(), &startup, &process)) {
      error = ERROR_SUCCESS;
      break;
    }
    // Kept from the latest failure. A later success resets it, so the throw below happens only
    // when all three attempts failed.
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  }
  // Only the process handle is passed on, and the caller has to close it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Starts the program in `dir` with the given standard handles (inheritable).
HANDLE StartProcess(const std::string& dir, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, HANDLE in, HANDLE out,
                    HANDLE err) {
  return StartProgram(TAGMEND_BINARY, dir, args, env, in, out, err);
}

HANDLE InheritableNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

// The pipe's write end goes to the child, the read end stays here.
void MakePipe(Handle* read, Handle* write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read->out(), write->out(), &inherit, 0)) throw std::runtime_error("no pipe");
  // Both ends are created inheritable, so the read end is taken back here. Otherwise the child
  // would hold a reader of its own output pipe.
  SetHandleInformation(read->get(), HANDLE_FLAG_INHERIT, 0);
}

// Screen text a Windows pipe receives (one byte per character, in the OEM
// code page) as a POSIX pipe in the C locale would: LF for CR LF, '?' for
// every byte outside 20h-7Eh.
std::string AsCLocaleScreen(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    // Only a CR directly before LF is dropped; a lone CR falls through and becomes '?'. Thus
    // "a\r\nb\rc" gives "a\nb?c".
    if (b == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out.push_back(b == '\n' || (b >= 0x20 && b <= 0x7E) ? raw[i] : '?');
  }
  return out;
}

}  // namespace

ProgramRun RunTagmend(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  Handle outRead, outWrite, errRead, errWrite;
  MakePipe(&outRead, &outWrite);
  MakePipe(&errRead, &errWrite);
  Handle in(InheritableNul(GENERIC_READ));
  Handle process(StartProcess(dir, args, env, in.get(), outWrite.get(), errWrite.get()));
  // The child has its own copies by now. Keeping these open would leave ReadAll waiting after the
  // program has ended.
  outWrite.Close();
  errWrite.Close();

  ProgramRun run;
  // Both pipes are drained at the same time, because a child blocked on a full error pipe would
  // never finish its output. The thread writes only run.err and this one only run.rawOut, so they
  // need no lock before the join.
  std::thread errors([&run, &errRead] { run.err = ReadAll(errRead.get()); });
  run.rawOut = ReadAll(outRead.get());
  errors.join();
  // The end of the output does not mean the process has ended, and its exit code is final only
  // after this wait.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.get(), &status);
  run.exitStatus = static_cast<int>(status);
  run.out = AsCLocaleScreen(run.rawOut);
  return run;
}

ProgramRun RunTagmendOnTerminal(const std::string&, const std::vector<std::string>&,
                                const std::map<std::string, std::string>&) {
  throw std::runtime_error("no terminal for a Windows program");
}

// The exit code a killed run reports; no run of the program ends with it.
constexpr UINT kKilledStatus = 0xDEAD;

// The local NUL handles close on return, while the child keeps its inherited copies. The process
// handle stays open in the result until KillAndWait closes it.
StartedRun StartTagmend(const std::string& dir, const std::vector<std::string>& args) {
  Handle in(InheritableNul(GENERIC_READ));
  Handle out(InheritableNul(GENERIC_WRITE));
  StartedRun run;
  run.process = StartProcess(dir, args, {}, in.get(), out.get(), out.get());
  return run;
}

// Returns true only if the kill ended the run. A process that had already finished keeps its own
// exit code, so the comparison gives false.
bool KillAndWait(StartedRun* run) {
  const HANDLE process = static_cast<HANDLE>(run->process);
  TerminateProcess(process, kKilledStatus);
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  run->process = nullptr;
  return status == kKilledStatus;
}

// Words count from 0: for "codepage 437 65001 437", word 1 is "65001". An unknown key or a word
// past the end gives an empty string rather than an error.
std::string ConsoleRun::Fact(const std::string& key, size_t word) const {
  const auto it = facts.find(key);
  return it == facts.end() || word >= it->second.size() ? std::string() : it->second[word];
}

// Rows are joined without a separator, so text that wraps at the screen edge reads on. The helper
// has already cut trailing blanks, so a blank at the wrap is missing.
std::string ConsoleRun::Text() const {
  std::string text;
  for (const std::string& row : rows) text += WithoutColourSequences(row);
  return text;
}

ConsoleRun RunOnConsole(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args, const std::string& send,
                        const std::map<std::string, std::string>& env) {
  TempDir capture;
  const std::string reportPath = capture.At("report");
  // The order is the helper's command line: report, send, program, then the program's arguments.
  // An empty `program` selects the program under test.
  std::vector<std::string> helperArgs = {reportPath, send,
                                         program.empty() ? TAGMEND_BINARY : program};
  helperArgs.insert(helperArgs.end(), args.begin(), args.end());
  Handle helper(
      StartProgram(TAGMEND_CONSOLE_BINARY, dir, helperArgs, env, nullptr, nullptr, nullptr));
  WaitForSingleObject(helper.get(), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(helper.get(), &status);
  // This status is the helper's own. The exit code of the program it ran arrives as the "exit"
  // fact, so a failing program does not throw here.
  if (status != 0)
    throw std::runtime_error("the console helper ended with " + std::to_string(status));

  ConsoleRun run;
  const std::string report = ReadWholeFile(reportPath);
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    // A line without a blank becomes a key in full, since substr takes npos as "to the end", and
    // its rest is empty.
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "row") {
      run.rows.push_back(rest);
    } else if (key == "colours") {
      run.colours.push_back(rest);
    } else if (key == "held") {
      run.facts[key] = {rest};  // a path, blanks and all
    } else {
      std::vector<std::string>& words = run.facts[key];
      size_t from = 0;
      // The `<=` lets an empty rest still produce one empty word, and a trailing blank a last
      // empty one. "437 - 437" splits into "437", "-" and "437".
      while (from <= rest.size()) {
        const size_t next = rest.find(' ', from);
        words.push_back(rest.substr(from, next == std::string::npos ? next : next - from));
        if (next == std::string::npos) break;
        from = next + 1;
      }
    }
  }
  return run;
}

#else  // POSIX

namespace {

// Starts from PATH alone, so nothing from the test's own environment reaches the program unless a
// test passes it.
std::vector<std::string> Environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : EnvironmentOf(env, {{"PATH", "/usr/bin:/bin"}})) {
    envStrings.push_back(key + "=" + value);
  }
  return envStrings;
}

// In the child: runs the program in `dir`; never returns.
[[noreturn]] void ExecTagmend(const std::string& dir, const std::vector<std::string>& args,
                              std::vector<std::string> envStrings,
                              std::string binary = TAGMEND_BINARY) {
  // Failures leave through _exit, which skips the exit handlers and stdio buffers copied from the
  // test process. Status 127 marks a child that never became the program. The folder changes
  // first, so a relative `binary` would be looked up from `dir`.
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  argv.push_back(binary.data());
  // The argument array holds pointers into these strings, so the copy must stay alive and
  // unchanged until execve. It is a copy because execve wants non-const pointers.
  std::vector<std::string> argsCopy = args;
  for (std::string& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(binary.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

// Gives the exit code, or -1 when a signal ended the child.
int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The returned function is meant to run in the child before execve, as RunOptions::inChild does,
// so the test's own limits stay as they are. Soft and hard limit get the same value, which keeps
// an unprivileged program from raising it again.
std::function<void()> Limit(int resource, unsigned long long value) {
  return [resource, value] {
    const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    ::setrlimit(resource, &limit);
  };
}

// Descriptors travel as decimal numbers, so they must stay open under the same number across
// execve, without close-on-exec. A negative `resumeFd` leaves its variable out.
std::map<std::string, std::string> HoldEnv(int holdFd, int at, int resumeFd) {
  std::map<std::string, std::string> env = {{"TAGMEND_TEST_HOLD_FD", std::to_string(holdFd)},
                                            {"TAGMEND_TEST_HOLD_AT", std::to_string(at)}};
  if (resumeFd >= 0) env["TAGMEND_TEST_RESUME_FD"] = std::to_string(resumeFd);
  return env;
}

// Reads one byte at a time so that nothing after the newline is taken from the descriptor. End of
// file or an error also ends the line, and the newline is not returned.
std::string ReadLine(int fd) {
  std::string line;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// Output goes to files rather than pipes, so the program can write any amount without a reader.
// They are read only after the child has ended, when they are complete.
ProgramRun RunTagmend(const std::string& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  TempDir capture;
  const std::string outPath = capture.At("stdout");
  const std::string errPath = capture.At("stderr");
  const std::vector<std::string> envStrings = Environment(env);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ExecTagmend(dir, args, envStrings);
  }
  ProgramRun run;
  run.exitStatus = WaitFor(pid);
  run.out = ReadWholeFile(outPath);
  run.rawOut = run.out;
  run.err = ReadWholeFile(errPath);
  return run;
}

ProgramRun RunTagmendWith(const std::string& dir, const std::vector<std::string>& args,
                          const RunOptions& options) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers reading the pipe, the whileRunning hook and the final wait together.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  TempDir capture;
  const std::string outPath = capture.At("stdout");
  const std::string errPath = capture.At("stderr");
  const std::vector<std::string> envStrings = Environment(options.env);
  // A negative value sends the output to a file. Zero still makes a pipe, but closes its reading
  // end without reading anything.
  const bool piped = options.closeOutputAfter >= 0;
  int pipeFds[2] = {-1, -1};
  // Close-on-exec removes both original descriptors from the program, while the dup2 copy on
  // descriptor 1 stays. The test thus holds the only reading end, and closing it makes the
  // program's next write fail.
  if (piped && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out =
        piped ? pipeFds[1] : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Runs after the redirections, so a limit set here cannot hinder opening the capture files.
    if (options.inChild) options.inChild();
    ExecTagmend(dir, args, envStrings, options.binary.empty() ? TAGMEND_BINARY : options.binary);
  }

  ProgramRun run;
  if (piped) {
    ::close(pipeFds[1]);
    // Reads like `head -c N`, then closes the reading end.
    while (static_cast<long>(run.out.size()) < options.closeOutputAfter &&
           Clock::now() < deadline) {
      struct pollfd p = {pipeFds[0], POLLIN, 0};
      // Wakes at least every 50 ms so that the deadline is checked even when the program writes
      // nothing.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      // Never asks for more than is still missing: with a limit of 5000, a full first read of 4096
      // leaves 904 for the next.
      const size_t want = static_cast<size_t>(options.closeOutputAfter) - run.out.size();
      const ssize_t n = ::read(pipeFds[0], buffer, want < sizeof buffer ? want : sizeof buffer);
      if (n <= 0) break;
      run.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  // The child has not been waited for yet, so `pid` still belongs to it even if it has already
  // ended.
  if (options.whileRunning) options.whileRunning(pid);

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Checked after waitpid, so a run that has just ended is not reported as timed out.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  // The SIGKILL sent at the deadline is reported as timedOut, not as a signal of the run. Either
  // way exitStatus keeps its initial value.
  if (WIFSIGNALED(status) && !run.timedOut) run.signal = WTERMSIG(status);
  if (!piped) run.out = ReadWholeFile(outPath);
  run.err = ReadWholeFile(errPath);
  return run;
}

ProgramRun RunTagmendOnTerminal(const std::string& dir, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env) {
  const std::vector<std::string> envStrings = Environment(env);
  struct termios raw;
  ::cfmakeraw(&raw);
  int master = -1;
  // All three standard streams of the child are the terminal, so error messages land in run.out
  // among the output and run.err stays empty.
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) ExecTagmend(dir, args, envStrings);
  ProgramRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    run.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  // Waited for only after reading to the end, because a child blocked on a full terminal buffer
  // would never exit.
  run.exitStatus = WaitFor(pid);
  run.rawOut = run.out;
  return run;
}

StartedRun StartTagmend(const std::string& dir, const std::vector<std::string>& args) {
  const std::vector<std::string> envStrings = Environment({});
  StartedRun run;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ExecTagmend(dir, args, envStrings);
  }
  run.pid = pid;
  return run;
}

// Returns false when the run had already exited by itself; until waitpid it still holds its pid,
// so the kill reaches no other process. Call it once per run: pid is -1 afterwards, which kill
// takes as every process it may signal.
bool KillAndWait(StartedRun* run) {
  ::kill(static_cast<pid_t>(run->pid), SIGKILL);
  int status = 0;
  ::waitpid(static_cast<pid_t>(run->pid), &status, 0);
  run->pid = -1;
  return WIFSIGNALED(status);
}

#endif

std::string MaskLogTimes(const std::string& log) {
  std::string out = log;
  size_t lineStart = 0;
  while (lineStart < out.size()) {
    // A time is recognised by its two colons, at offsets 4 and 7, and a line starting with '-' is
    // left alone. "> 12:34:56 done" becomes "> hh:mm:ss done"; the replacement has the same
    // length, so nothing shifts.
    const bool timed = lineStart + 10 <= out.size() && out[lineStart + 4] == ':' &&
                       out[lineStart + 7] == ':' && out[lineStart] != '-';
    if (timed) out.replace(lineStart + 2, 8, "hh:mm:ss");
    const size_t next = out.find("\r\n", lineStart);
    if (next == std::string::npos) break;
    lineStart = next + 2;
  }
  return out;
}

std::string FullPathIn(const std::string& dir, const std::string& relative) {
#ifdef _WIN32
  std::string full = dir + "\\" + relative;
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  return full;
#else
  // Symbolic links in `dir` are resolved, and it must exist or canonical throws. `relative` is
  // appended as it stands and need not exist.
  return std::filesystem::canonical(dir).string() + "/" + relative;
#endif
}

// Copies the contents of the examples folder into `dir`, replacing files of the same name and
// leaving others there. A failure throws.
void CopyExamples(const std::string& dir) {
  std::filesystem::copy(
      TAGMEND_EXAMPLES, dir,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tagmend::testing
