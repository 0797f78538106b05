/*
 * Runs the driver on the system platform and exits with its status.
 */
#include "app/run_driver.h"
#include "platform/platform.h"

int ProgramMain(int argc, char** argv) {
  // Owned here until the run, which only borrows it, returns.
  const std::unique_ptr<tagmend::Platform> platform = tagmend::MakeSystemPlatform(argc, argv);
  return tagmend::RunProgram(*platform);
}

int main(int argc, char** argv) {
  return ProgramMain(argc, argv);
}
