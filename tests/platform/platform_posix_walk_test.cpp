// The folder part of a path is entered one name at a time, with links held
// to the rule of the running user or the folder's owner (the other users'
// links are in tests/e2e/configured_folders_e2e_test.cpp): the running
// user's own links are followed, chains and absolute ones too; a loop and a
// link to a file are a path not found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::SystemPlatform;
using testing::TempDir;

std::vector<std::string> Listed(const std::string& dir, int* code) {
  std::vector<DirEntry> entries;
  *code = SystemPlatform().ListDirectory(dir, &entries).code;
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderWalkTest, TheRunningUsersOwnLinksAreFollowedEveryLinkOfAChain) {
  TempDir dir;
  dir.MakeDir("real/rules");
  dir.Write("real/rules/A.RUL", "Area        : A\r\n");
  ASSERT_EQ(::symlink("real", dir.At("one").c_str()), 0);
  ASSERT_EQ(::symlink(dir.At("one").c_str(), dir.At("two").c_str()), 0);  // absolute
  ASSERT_EQ(::symlink("two/rules", dir.At("three").c_str()), 0);
  int code = -1;
  EXPECT_EQ(Listed(dir.At("three") + "\\", &code), std::vector<std::string>{"A.RUL"});
  EXPECT_EQ(code, kDosOk);
  std::string contents;
  EXPECT_TRUE(SystemPlatform().ReadFile(dir.At("three/A.RUL"), &contents).ok());
  EXPECT_EQ(contents, "Area        : A\r\n");
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("two/rules/A.RUL"), "new", nullptr).ok());
  EXPECT_EQ(dir.Read("real/rules/A.RUL"), "new");
}

TEST(FolderWalkTest, ALoopOrALinkToAFileInTheFolderPartIsAPathNotFound) {
  TempDir dir;
  ASSERT_EQ(::symlink("b", dir.At("a").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.At("b").c_str()), 0);
  dir.Write("file", "x");
  ASSERT_EQ(::symlink("file", dir.At("f").c_str()), 0);
  for (const std::string folder : {"a", "f", "missing"}) {
    SCOPED_TRACE(folder);
    int code = -1;
    EXPECT_TRUE(Listed(dir.At(folder), &code).empty());
    EXPECT_EQ(code, kDosPathNotFound);
    std::string contents;
    EXPECT_EQ(SystemPlatform().ReadFile(dir.At(folder + "/X.RUL"), &contents).code,
              kDosPathNotFound);
    EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At(folder + "/X.RUL"), "new", nullptr).code,
              kDosPathNotFound);
  }
}

}  // namespace
}  // namespace tagmend
