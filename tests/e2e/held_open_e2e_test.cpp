// Writers beside a FILE run whose opens a listener holds back, as a virus
// scanner's does: each open for writing has looked its file's name up, and
// holds the file open for writing, a tenth of a second before it reaches
// the file's lease. A run that exchanges the file meanwhile must find the
// writer when it settles the exchange, so that the writer's bytes are under
// the file's name afterwards. Every append a writer made is looked for in
// its file once the run is done.
#include <gtest/gtest.h>

#if !defined(__linux__)
TEST(HeldOpenEndToEnd, RunsOnLinuxOnly) {
  GTEST_SKIP() << "fanotify is Linux's";
}
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

constexpr int kFiles = 3000;
constexpr int kWriters = 32;
constexpr long kHoldNanoseconds = 100 * 1000 * 1000;

std::string FileName(int i) {
  return "F" + std::to_string(i) + ".RUL";
}

int64_t Now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Why no listener of opens can be had here; empty when one can.
std::string NoListenerHere(const std::string& folder) {
  if (::geteuid() != 0) return "only root may hold opens back (fanotify)";
  const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("fanotify_init: ") + std::strerror(errno);
  const int marked = ::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                     folder.c_str());
  const int err = errno;
  ::close(fd);
  return marked == 0 ? std::string() : std::string("fanotify_mark: ") + std::strerror(err);
}

// A writer: appends a line of its own to one file after another, until
// `stop` is readable, and notes each line whose write succeeded, with its
// file, in `notes`.
[[noreturn]] void Write(int number, const std::string& folder, int start, int stop, int notes) {
  char go = 0;
  if (::read(start, &go, 1) != 1) ::_exit(2);
  unsigned state = static_cast<unsigned>(number) * 2654435761u + 1;
  for (int seq = 0;; ++seq) {
    {
      state = state * 1103515245u + 12345u;  // a file at random, as a tosser's
      const int i = static_cast<int>((state >> 8) % kFiles);
      struct pollfd p = {stop, POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) ::_exit(0);
      const std::string line = "W" + std::to_string(number) + "-" + std::to_string(seq) + "\r\n";
      const int fd = ::open((folder + "/" + FileName(i)).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) continue;
      const bool written =
          ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      ::close(fd);
      if (!written) continue;
      const std::string note = std::to_string(i) + " " + line.substr(0, line.size() - 2) + "\n";
      if (::write(notes, note.data(), note.size()) != static_cast<ssize_t>(note.size())) ::_exit(3);
    }
  }
}

// The listener: holds each open of `folder`'s files by one of `held` back
// for kHoldNanoseconds, lets every other one go at once, until `stop` is
// readable. Writes a byte to `ready` once it listens.
[[noreturn]] void Listen(const std::string& folder, const std::set<pid_t>& held, int ready,
                         int stop) {
  const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fan < 0 || ::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                 folder.c_str()) != 0) {
    ::_exit(2);
  }
  if (::write(ready, "r", 1) != 1) ::_exit(3);
  std::multimap<int64_t, int> waiting;  // when to let it go, the event's descriptor
  const auto allow = [fan](int fd) {
    struct fanotify_response response = {fd, FAN_ALLOW};
    (void)!::write(fan, &response, sizeof response);
    ::close(fd);
  };
  for (;;) {
    const int64_t now = Now();
    while (!waiting.empty() && waiting.begin()->first <= now) {
      allow(waiting.begin()->second);
      waiting.erase(waiting.begin());
    }
    int timeout = -1;
    if (!waiting.empty()) timeout = static_cast<int>((waiting.begin()->first - now) / 1000000) + 1;
    struct pollfd p[2] = {{fan, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0 && errno != EINTR) ::_exit(4);
    if (p[1].revents != 0) {
      for (const auto& w : waiting) allow(w.second);
      ::_exit(0);
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    char buffer[8192];
    const ssize_t n = ::read(fan, buffer, sizeof buffer);
    if (n <= 0) continue;
    auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
    ssize_t left = n;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      if (held.count(event->pid) != 0) {
        waiting.emplace(Now() + kHoldNanoseconds, event->fd);
      } else {
        allow(event->fd);
      }
    }
  }
}

TEST(HeldOpenEndToEnd, EveryAppendOfAWriterHeldAtItsOpenIsInItsFile) {
  TempDir dir;
  std::map<std::string, std::string> rules;
  for (int i = 0; i < kFiles; ++i) {
    rules[FileName(i)] =
        "Area: ger.f" + std::to_string(i) + "\r\nRule " + std::to_string(i) + ".\r\n";
  }
  MakeSystem(dir, rules);
  const std::string folder = dir.At("rules");
  const std::string reason = NoListenerHere(folder);
  if (!reason.empty()) GTEST_SKIP() << reason;

  int start[2], stop[2], notes[2], ready[2];
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe2(notes, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(ready), 0);
  std::set<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Write(w, folder, start[0], stop[0], notes[1]);
    writers.insert(pid);
  }
  const pid_t listener = ::fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) Listen(folder, writers, ready[1], stop[0]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the listener could not listen";
  ::close(notes[1]);

  // The writers start, then the run; the writers stop once it is done.
  for (int w = 0; w < kWriters; ++w) ASSERT_EQ(::write(start[1], "g", 1), 1);
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  ASSERT_EQ(::write(stop[1], "s", 1), 1);
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(listener, &status, 0), listener);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.out;

  std::string noted;
  char buffer[65536];
  for (ssize_t n; (n = ::read(notes[0], buffer, sizeof buffer)) > 0;) noted.append(buffer, n);
  for (int fd : {start[0], start[1], stop[0], stop[1], notes[0], ready[0], ready[1]}) ::close(fd);
  std::map<int, std::string> texts;
  size_t appends = 0;
  size_t lost = 0;
  std::string firstLost;
  for (size_t at = 0; at < noted.size();) {
    const size_t end = noted.find('\n', at);
    const std::string note = noted.substr(at, end - at);
    at = end + 1;
    const int file = std::stoi(note.substr(0, note.find(' ')));
    const std::string line = note.substr(note.find(' ') + 1) + "\r\n";
    if (texts.count(file) == 0) texts[file] = dir.Read("rules/" + FileName(file));
    ++appends;
    if (texts[file].find(line) == std::string::npos) {
      ++lost;
      if (firstLost.empty()) firstLost = FileName(file) + ": " + line;
    }
  }
  EXPECT_GT(appends, 0u);
  EXPECT_EQ(lost, 0u) << "of " << appends << " appends; the first: " << firstLost;
}

}  // namespace
}  // namespace tagmend::testing
#endif
