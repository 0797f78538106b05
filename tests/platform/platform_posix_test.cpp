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

// A configured path may hold a NUL byte. The system would end the path there
// and write to the file named by the part before it; such a path names no
// file at all, and the file before the NUL stays as it is.
TEST(ErrorCodeTest, APathWithANulByteNamesNoFile) {
  TempDir dir;
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", "Area        : A\r\n");
  const std::string nul = dir.At("rules/A.RUL") + std::string(1, '\0') + "\\";
  Platform& p = SystemPlatform();
  std::string contents;
  EXPECT_EQ(p.ReadFile(nul + "RULELIST.FE", &contents).code, kDosPathNotFound);
  EXPECT_EQ(p.ReplaceFile(nul + "RULELIST.FE", "index", nullptr).code, kDosPathNotFound);
  std::unique_ptr<AppendFile> log;
  EXPECT_EQ(p.OpenAppend(nul + "TAGMEND.LOG", &log).code, kDosPathNotFound);
  EXPECT_EQ(p.SetModifiedTime(nul + "X.RUL", FileTime{1, 0}).openError, kDosPathNotFound);
  std::vector<DirEntry> entries;
  EXPECT_EQ(p.ListDirectory(dir.At("rules") + std::string(1, '\0') + "x", &entries).code,
            kDosPathNotFound);
  std::vector<std::string> removed;
  EXPECT_EQ(p.RemoveStaleTemporaries(dir.At("rules") + std::string(1, '\0'), &removed).code,
            kDosPathNotFound);
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : A\r\n");
  bool found = true;
  ResolveFixedName(p, nul + "RULELIST.FE", &found);
  EXPECT_FALSE(found);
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

}  // namespace
}  // namespace tagmend
