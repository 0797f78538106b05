// The POSIX platform on a real folder: crash-safe replacement, DOS error
// codes, and the case-insensitive lookup of the fixed names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::SystemPlatform;
using testing::TempDir;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplaceFileTest, KeepsPermissionBitsAndLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  ::chmod(dir.At("A.RUL").c_str(), 0640);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new text", nullptr).ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new text");
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(ReplaceFileTest, FollowsASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  dir.MakeDir("real");
  dir.Write("real/A.RUL", "old");
  ASSERT_EQ(::symlink("real/A.RUL", dir.At("LINK.RUL").c_str()), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("LINK.RUL"), "new", nullptr).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.At("LINK.RUL")));
  EXPECT_EQ(dir.Read("real/A.RUL"), "new");
}

TEST(ReplaceFileTest, KeepsTheOwnerWhenRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  dir.Write("A.RUL", "old");
  ASSERT_EQ(::chown(dir.At("A.RUL").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_uid, 4321u);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_gid, 4322u);
}

TEST(ReplaceFileTest, NewFileCarriesTheGivenTimeFromTheStart) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  const FileTime kept{1'234'567'890, 123'456'789};
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", &kept).ok());
  const struct stat st = StatOf(dir.At("A.RUL"));
  EXPECT_EQ(st.st_mtim.tv_sec, kept.seconds);
  EXPECT_EQ(st.st_mtim.tv_nsec, kept.nanoseconds);
}

TEST(ReplaceFileTest, CreatesAMissingFileAndRefusesReadOnlyOnesAndFolders) {
  TempDir dir;
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.path() + "\\NEW.FE", "x", nullptr).ok());
  EXPECT_EQ(dir.Read("NEW.FE"), "x");

  dir.Write("RO.RUL", "old");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("RO.RUL"), "new", nullptr).code, kDosAccessDenied);
  EXPECT_EQ(dir.Read("RO.RUL"), "old");

  dir.MakeDir("D.RUL");
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("D.RUL"), "new", nullptr).code, kDosAccessDenied);
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("none/X.FE"), "new", nullptr).code,
            kDosPathNotFound);
  EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(ErrorCodeTest, MissingFileMissingFolderAndFolderAsFile) {
  TempDir dir;
  dir.MakeDir("sub");
  std::string contents;
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("NONE.RUL"), &contents).code, kDosFileNotFound);
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("none/X.RUL"), &contents).code, kDosPathNotFound);
  EXPECT_EQ(SystemPlatform().ReadFile(dir.At("sub"), &contents).code, kDosAccessDenied);
  EXPECT_EQ(SystemPlatform().SetModifiedTime(dir.At("NONE.RUL"), FileTime{}).openError,
            kDosFileNotFound);
}

TEST(ResolveFixedNameTest, FindsTheNameInAnyCaseAndPrefersTheExactSpelling) {
  TempDir dir;
  bool found = false;
  const std::string prefix = dir.path() + "\\";
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "RULELIST.FE");
  EXPECT_FALSE(found);

  dir.MakeDir("RuleList.Fe");  // a folder never counts
  dir.Write("rulelist.fe", "");
  dir.Write("Rulelist.FE", "");
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "Rulelist.FE");  // the byte-wise smallest of the matches
  EXPECT_TRUE(found);

  dir.Write("RULELIST.FE", "");
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), prefix + "RULELIST.FE", &found),
            prefix + "RULELIST.FE");
}

TEST(ReplaceFilesTest, EveryFileOnItsOwnInOrderWithTimesAndNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old a");
  dir.Write("RO.RUL", "old ro");
  ::chmod(dir.At("RO.RUL").c_str(), 0444);
  ::chmod(dir.At("A.RUL").c_str(), 0600);
  const FileTime t1{900000000, 123456789};
  const FileTime t2{800000000, 7};
  const std::vector<FileReplacement> group = {
      {dir.At("A.RUL"), "new a", t1},
      {dir.At("RO.RUL"), "new ro", t1},
      {dir.At("NO/SUCH.RUL"), "x", t1},
      {dir.At("NEW.RUL"), "new file", t2},
  };
  std::vector<IoResult> results;
  SystemPlatform().ReplaceFiles(group, &results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].code, kDosAccessDenied);
  EXPECT_EQ(results[2].code, kDosPathNotFound);
  EXPECT_TRUE(results[3].ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new a");
  EXPECT_EQ(dir.Read("RO.RUL"), "old ro");
  EXPECT_EQ(dir.Read("NEW.RUL"), "new file");
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mtim.tv_sec, t1.seconds);
  EXPECT_EQ(StatOf(dir.At("A.RUL")).st_mtim.tv_nsec, t1.nanoseconds);
  EXPECT_EQ(StatOf(dir.At("NEW.RUL")).st_mtim.tv_nsec, t2.nanoseconds);
  EXPECT_EQ(EntriesIn(dir.path()), 3u);  // A, RO and NEW: no temporary file
  ::chmod(dir.At("RO.RUL").c_str(), 0644);
}

TEST(ReplaceFilesTest, LinkedFileIsReplacedAndTheLinkStays) {
  TempDir dir;
  dir.Write("REAL.RUL", "old");
  ASSERT_EQ(::symlink("REAL.RUL", dir.At("LINK.RUL").c_str()), 0);
  std::vector<IoResult> results;
  SystemPlatform().ReplaceFiles({{dir.At("LINK.RUL"), "new", FileTime{900000000, 0}}}, &results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(dir.Read("REAL.RUL"), "new");
  struct stat lst {};
  ASSERT_EQ(::lstat(dir.At("LINK.RUL").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

}  // namespace
}  // namespace tagmend
