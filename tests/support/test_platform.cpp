#include "support/test_platform.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

namespace tagmend::testing {

Platform& SystemPlatform() {
  static char name[] = "tagmend_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<Platform> platform = MakeSystemPlatform(1, argv);
  return *platform;
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = buffer;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  if (::chdir(previous_.c_str()) != 0) {
    // Nothing sensible is left to do in a destructor.
  }
}

}  // namespace tagmend::testing
