// How a configured path is split into its folder and its name, on the
// system the tests run on: Windows has drives, POSIX systems do not.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace tagmend {
namespace {

struct PathCase {
  const char* name;
  std::string path;
  std::string dir;
  std::string file;
};

class SplitPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SplitPathTest, GivesTheFolderAsTheSystemNamesIt) {
  const PathCase& c = GetParam();
  std::string dir;
  std::string file;
  SplitPath(c.path, &dir, &file);
  EXPECT_EQ(dir, c.dir);
  EXPECT_EQ(file, c.file);
  EXPECT_EQ(FolderPartLength(c.path), c.path.size() - c.file.size());
}

#ifdef _WIN32
// "C:NAME" is NAME in the current folder of drive C:, "C:\NAME" in its root.
const PathCase kDriveRelative{"DriveRelative", "C:RULELIST.FE", "C:", "RULELIST.FE"};
const PathCase kDriveOnly{"DriveOnly", "c:", "c:", ""};
const PathCase kDriveRoot{"DriveRoot", "C:\\A.RUL", "C:\\", "A.RUL"};
#else
// Elsewhere "C:" is a name like any other.
const PathCase kDriveRelative{"DriveRelative", "C:RULELIST.FE", ".", "C:RULELIST.FE"};
const PathCase kDriveOnly{"DriveOnly", "c:", ".", "c:"};
const PathCase kDriveRoot{"DriveRoot", "C:\\A.RUL", "C:", "A.RUL"};
#endif

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(PathCase{"NameOnly", "A.RUL", ".", "A.RUL"},
                      PathCase{"Backslash", "rules\\A.RUL", "rules", "A.RUL"},
                      PathCase{"Slash", "/var/fido/A.RUL", "/var/fido", "A.RUL"},
                      PathCase{"Root", "\\A.RUL", "\\", "A.RUL"},
                      PathCase{"NamePrefix", "rules*.RUL", ".", "rules*.RUL"},
                      PathCase{"DriveAndFolder", "C:fe\\RULELIST.FE", "C:fe", "RULELIST.FE"},
                      PathCase{"DigitIsNoDrive", "1:x", ".", "1:x"}, kDriveRelative, kDriveOnly,
                      kDriveRoot),
    [](const ::testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

TEST(PathTextTest, PathsAreHeldAsTheSystemNamesFilesAndShownInCp437) {
#ifdef _WIN32
  // Windows names files in Unicode: a CP437 path is held as the UTF-8 of
  // its characters, and shown as its bytes again; a letter CP437 lacks
  // (a Cyrillic one, the euro sign) is shown as '?'.
  EXPECT_EQ(PathTextFromCp437("C:\\J\x81rgen\\"), "C:\\J\xC3\xBCrgen\\");
  EXPECT_EQ(ShownPathText("C:\\J\xC3\xBCrgen\\\xD0\xA4\xE2\x82\xAC"), "C:\\J\x81rgen\\??");
#else
  // A POSIX path is its bytes, and so is what is shown of it.
  EXPECT_EQ(PathTextFromCp437("C:\\J\x81rgen\\"), "C:\\J\x81rgen\\");
  EXPECT_EQ(ShownPathText("C:\\J\xC3\xBCrgen\\\xE2\x82\xAC"), "C:\\J\xC3\xBCrgen\\\xE2\x82\xAC");
#endif
}

}  // namespace
}  // namespace tagmend
