// The POSIX platform's standard streams and the locale: the screen goes to
// standard output as the program's bytes, messages to standard error, and
// the locale's character set tells whether a terminal takes UTF-8.
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

#include "platform/platform_posix_internal.h"

namespace tagmend::posix {

void StandardStreams::Hold() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed_ = true;
    // The lowest free descriptor is this one: those below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool StandardStreams::OutputIsTerminal() const {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool StandardStreams::ErrorIsTerminal() const {
  return ::isatty(STDERR_FILENO) == 1;
}

// A write to standard output that failed once (a closed pipe, a full disk)
// stays failed: the stream's error flag also catches a failure of a flush
// whose result nobody looked at, the one before a line to standard error.
// A standard output that was closed at the start takes nothing.
bool StandardStreams::WriteOutput(const std::string& bytes) {
  if (outputClosed_) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && !std::ferror(stdout);
}

void StandardStreams::WriteError(const std::string& bytes) {
  std::fflush(stdout);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

bool StandardStreams::FlushOutput() {
  return !outputClosed_ && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

bool TakeLocaleOfEnvironment() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  std::string upper = codeset ? codeset : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "UTF-8" || upper == "UTF8";
}

}  // namespace tagmend::posix
