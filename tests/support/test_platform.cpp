/*
 * Gives tests one shared system platform and a scoped change of the current folder. That folder
 * belongs to the whole process, so nested ScopedCurrentDir objects must end in reverse order.
 */
#include "support/test_platform.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tagmend::testing {

Platform& SystemPlatform() {
  static char name[] = "tagmend_tests";
  static char* argv[] = {name, nullptr};
  // Built on the first call and kept; the static argv outlives that call and ends in a null
  // pointer, as main's does.
  static std::unique_ptr<Platform> platform = MakeSystemPlatform(1, argv);
  return *platform;
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  if (error) throw std::runtime_error("cannot read the current folder");
  std::filesystem::current_path(dir, error);
  if (error) throw std::runtime_error("cannot change to " + dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;  // nothing sensible is left to do in a destructor
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace tagmend::testing
