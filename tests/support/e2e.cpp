#include "support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace tagmend::testing {

namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      environment.erase(key);
    } else {
      environment[key] = value;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  return envStrings;
}

// In the child: runs the program in `dir`; never returns.
[[noreturn]] void ExecTagmend(const std::string& dir, const std::vector<std::string>& args,
                              std::vector<std::string> envStrings,
                              std::string binary = TAGMEND_BINARY) {
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  argv.push_back(binary.data());
  std::vector<std::string> argsCopy = args;
  for (std::string& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(binary.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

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
  run.err = ReadWholeFile(errPath);
  return run;
}

ProgramRun RunTagmendWith(const std::string& dir, const std::vector<std::string>& args,
                          const RunOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  TempDir capture;
  const std::string outPath = capture.At("stdout");
  const std::string errPath = capture.At("stderr");
  const std::vector<std::string> envStrings = Environment(options.env);
  const bool piped = options.closeOutputAfter >= 0;
  int pipeFds[2] = {-1, -1};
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
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const size_t want = static_cast<size_t>(options.closeOutputAfter) - run.out.size();
      const ssize_t n = ::read(pipeFds[0], buffer, want < sizeof buffer ? want : sizeof buffer);
      if (n <= 0) break;
      run.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  if (options.whileRunning) options.whileRunning(pid);

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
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
  run.exitStatus = WaitFor(pid);
  return run;
}

std::string MaskLogTimes(const std::string& log) {
  std::string out = log;
  size_t lineStart = 0;
  while (lineStart < out.size()) {
    const bool timed = lineStart + 10 <= out.size() && out[lineStart + 4] == ':' &&
                       out[lineStart + 7] == ':' && out[lineStart] != '-';
    if (timed) out.replace(lineStart + 2, 8, "hh:mm:ss");
    const size_t next = out.find("\r\n", lineStart);
    if (next == std::string::npos) break;
    lineStart = next + 2;
  }
  return out;
}

void CopyExamples(const std::string& dir) {
  std::filesystem::copy(
      TAGMEND_EXAMPLES, dir,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tagmend::testing
