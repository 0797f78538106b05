// FILE and then INDEX over the example system, with fixed file times and time
// zone, give exactly the committed result: every rules file, RULELIST.FE
// byte for byte, the log (times of day masked), the screen and the kept file
// times. The POSIX and the Windows build both run this test against the same
// golden copy, so the two agree by construction.
//
// The golden copy comes from the POSIX build:
//   TAGMEND_WRITE_GOLDEN=1 build/default/tests/tagmend_e2e_tests
//       --gtest_filter='GoldenEndToEnd.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

const std::string kGolden = TAGMEND_GOLDEN;

// The files of the example system below `dir`, as relative paths with '/'.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files.push_back(std::filesystem::relative(entry.path(), dir).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whole seconds, a day and a few seconds apart, in name order: the index
// header and the log then depend on nothing but the files.
std::map<std::string, FileTime> FixTimes(const TempDir& dir) {
  std::map<std::string, FileTime> times;
  int64_t k = 0;
  for (const std::string& file : FilesBelow(dir.path())) {
    const FileTime t{1'715'000'000 + 86'400 * k + 7 * k, 0};
    ++k;
    EXPECT_TRUE(SetExactMtime(dir.At(file), t)) << file;
    times[file] = t;
  }
  return times;
}

std::string TimesText(const TempDir& dir) {
  std::string text;
  for (const std::string& file : FilesBelow(dir.path())) {
    if (file == "TAGMEND.LOG" || file == "fastecho/RULELIST.FE") continue;  // written now
    const FileTime t = ExactMtime(dir.At(file));
    text += file + " " + std::to_string(t.seconds) + "." + std::to_string(t.nanoseconds) + "\n";
  }
  return text;
}

TEST(GoldenEndToEnd, FileThenIndexOverTheExamplesGiveTheCommittedResult) {
  TempDir dir;
  CopyExamples(dir.path());
  FixTimes(dir);
  const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};

  const ProgramRun file = RunTagmend(dir.path(), {"FILE"}, utc);
  EXPECT_EQ(file.exitStatus, 0) << file.out;
  const ProgramRun index = RunTagmend(dir.path(), {"INDEX"}, utc);
  EXPECT_EQ(index.exitStatus, 0) << index.out;

  // What is compared: the system's files, the log, both screens, the times.
  std::map<std::string, std::string> result;
  for (const std::string& name : FilesBelow(dir.path())) {
    result["system/" + name] =
        name == "TAGMEND.LOG" ? MaskLogTimes(dir.Read(name)) : dir.Read(name);
  }
  result["FILE.screen"] = file.out;
  result["INDEX.screen"] = index.out;
  result["times"] = TimesText(dir);

  const char* write = std::getenv("TAGMEND_WRITE_GOLDEN");
  if (write != nullptr && *write != '\0') {
    std::filesystem::remove_all(kGolden);
    for (const auto& [name, bytes] : result) {
      std::filesystem::create_directories(
          std::filesystem::path(kGolden + "/" + name).parent_path());
      WriteWholeFile(kGolden + "/" + name, bytes);
    }
    GTEST_SKIP() << "golden copy written to " << kGolden;
  }

  std::vector<std::string> golden = FilesBelow(kGolden);
  std::vector<std::string> names;
  for (const auto& entry : result) names.push_back(entry.first);
  EXPECT_EQ(names, golden);
  for (const auto& [name, bytes] : result) {
    EXPECT_TRUE(bytes == ReadWholeFile(kGolden + "/" + name))
        << name << " differs from the golden copy; it is:\n"
        << bytes;
  }
}

}  // namespace
}  // namespace tagmend::testing
