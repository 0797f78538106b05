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

TEST(PathTextTest, Utf8PathsAreHeldAsTheSystemTakesThem) {
#ifdef _WIN32
  // Windows gets every path converted from CP437.
  EXPECT_EQ(PathTextFromUtf8("C:\\J\xC3\xBCrgen\\\xE2\x82\xAC"), "C:\\J\x81rgen\\?");
#else
  // A POSIX path is its bytes.
  EXPECT_EQ(PathTextFromUtf8("C:\\J\xC3\xBCrgen\\\xE2\x82\xAC"), "C:\\J\xC3\xBCrgen\\\xE2\x82\xAC");
#endif
}

}  // namespace
}  // namespace tagmend
