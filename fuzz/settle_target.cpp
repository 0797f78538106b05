// Repeated FILE runs over one fuzzed system settle: whatever the first run
// mends and the second tidies up, the third run leaves every file as it
// found it, bytes and times (the log aside).
//
// Input: the format of the run target; the command tail is "FILE", with
// " -F" added when block 0 holds "-F".
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/run_driver.h"
#include "fuzz_support.h"

using namespace tagmend;
using namespace tagmend::fuzz;

namespace {

void CheckSettled(const MemoryPlatform& before, const MemoryPlatform& after) {
  // A rewrite may still happen: a variant label inside the area tag (such as
  // "CO-MODERATOR:") is re-spelt by the label pass and upper-cased again by
  // the tag pass, so the file is written with the bytes it has. What must
  // not happen is any change.
  for (const auto& [path, file] : after.files()) {
    if (AsciiUpperName(NameOfPath(path)) == "TAGMEND.LOG") continue;
    const MemoryFile* old = before.File(path);
    if (old == nullptr) Fail("the third run made a file", path);
    if (old->contents != file.contents) {
      Fail("the third run changed a file",
           path + "\nbefore: " + Escaped(old->contents) + "\nafter:  " + Escaped(file.contents));
    }
    if (old->mtime != file.mtime) Fail("the third run changed a file's time", path);
  }
  if (after.files().size() != before.files().size()) Fail("the third run removed a file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const SystemInput input =
      ParseSystemInput(std::string(reinterpret_cast<const char*>(data), size));
  MemoryPlatform platform;
  platform.arguments = {input.argument.find("-F") != std::string::npos ? "FILE -F" : "FILE"};
  InstallSystem(input, &platform);
  for (int run = 1; run <= 3; ++run) {
    const MemoryPlatform before = platform;
    platform.replaced.clear();
    platform.appends.clear();
    platform.screen.clear();
    RunProgram(platform);
    if (run == 3) CheckSettled(before, platform);
  }
  return 0;
}
