// The in-memory platform of the tests and fuzz targets: DOS-style paths,
// the DOS codes of the real platform, replacement and time semantics, and a
// whole run of the program over it.
#include "support/memory_platform.h"

#include <gtest/gtest.h>

#include "app/run_driver.h"

namespace tagmend {
namespace {

using testing::MemoryPlatform;

// The nanoseconds are not zero, so a time that lost its part below a second on the way through the
// platform would fail the comparisons with it.
constexpr FileTime kOld{1'600'000'000, 123'456'789};

// Keeps the order of the listing, so a comparison of the result checks the order as well as the
// names.
std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST(MemoryPlatformTest, EverySpellingOfAPathNamesTheSameFile) {
  MemoryPlatform p;
  p.AddFile("rules\\A.RUL", "text", kOld);
  // No folder x is ever added: ".." has to cancel it in the text of the path, without x being
  // looked up.
  for (const char* spelling : {"rules/A.RUL", "./rules\\A.RUL", "rules//A.RUL",
                               "x\\..\\rules\\A.RUL", ".\\rules\\.\\A.RUL"}) {
    std::string contents;
    EXPECT_TRUE(p.ReadFile(spelling, &contents).ok()) << spelling;
    EXPECT_EQ(contents, "text") << spelling;
  }
  // Names are case-sensitive, as on POSIX; the program's own lookup folds case.
  std::string contents;
  // The folder exists and only the name in it does not match, hence "file not found" and not "path
  // not found".
  EXPECT_EQ(p.ReadFile("rules\\a.rul", &contents).code, kDosFileNotFound);
  EXPECT_EQ(MemoryPlatform::Canonical("rules\\A.RUL"), "rules/A.RUL");
  // The current folder becomes the empty string, so "./A" and "A" cannot differ; a leading
  // separator stays, which keeps absolute paths apart from relative ones.
  EXPECT_EQ(MemoryPlatform::Canonical(".\\"), "");
  EXPECT_EQ(MemoryPlatform::Canonical("\\abs\\X"), "/abs/X");
}

struct CodeCase {
  const char* name;
  const char* path;
  int read;     // OpenRead
  int replace;  // ReplaceFile
  int list;     // ListDirectory
};

class MemoryPlatformCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(MemoryPlatformCodeTest, FailsWithTheCodesOfTheRealPlatform) {
  const CodeCase& c = GetParam();
  MemoryPlatform p;
  p.AddFile("rules\\A.RUL", "text", kOld);
  p.AddFile("rules\\RO.RUL", "locked", kOld, /*readOnly=*/true);
  p.AddSpecial("rules\\FIFO.RUL");
  std::unique_ptr<InputFile> file;
  std::vector<DirEntry> entries;
  EXPECT_EQ(p.OpenRead(c.path, &file).code, c.read);
  EXPECT_EQ(p.ReplaceFile(c.path, "new", nullptr).code, c.replace);
  EXPECT_EQ(p.ListDirectory(c.path, &entries).code, c.list);
  // Nothing refused was touched.
  EXPECT_EQ(p.Contents("rules\\RO.RUL"), "locked");
  EXPECT_EQ(p.File("rules\\RO.RUL")->mtime, kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MemoryPlatformCodeTest,
    ::testing::Values(CodeCase{"MissingFile", "rules\\B.RUL", 2, 0, 3},
                      CodeCase{"MissingFolder", "nothere\\B.RUL", 3, 3, 3},
                      CodeCase{"FileUsedAsFolder", "rules\\A.RUL\\B.RUL", 3, 3, 3},
                      CodeCase{"Folder", "rules", 5, 5, 0},
                      CodeCase{"ReadOnlyFile", "rules\\RO.RUL", 0, 5, 3},
                      CodeCase{"Special", "rules\\FIFO.RUL", 5, 5, 3},
                      CodeCase{"Empty", "", 2, 2, 3}),
    [](const ::testing::TestParamInfo<CodeCase>& param) { return param.param.name; });

TEST(MemoryPlatformTest, APathWithANulByteNamesNoFile) {
  MemoryPlatform p;
  p.AddFile("rules\\A.RUL", "text", kOld);
  const std::string nul = std::string("rules\\A.RUL") + '\0' + "\\";
  std::string contents;
  EXPECT_EQ(p.ReadFile(nul + "RULELIST.FE", &contents).code, kDosPathNotFound);
  EXPECT_EQ(p.ReplaceFile(nul + "RULELIST.FE", "index", nullptr).code, kDosPathNotFound);
  std::unique_ptr<AppendFile> log;
  EXPECT_EQ(p.OpenAppend(nul + "TAGMEND.LOG", &log).code, kDosPathNotFound);
  std::vector<DirEntry> entries;
  EXPECT_EQ(p.ListDirectory(std::string("rules") + '\0', &entries).code, kDosPathNotFound);
  EXPECT_EQ(p.Contents("rules\\A.RUL"), "text");
  EXPECT_EQ(p.File("rules\\A.RUL")->mtime, kOld);
}

// The rules of every platform hold here too, without a check of its own:
// what a call hands back starts empty whether it fails or not, and a path
// with a NUL byte is shown as it stands.
TEST(MemoryPlatformTest, TheRulesOfEveryPlatformHoldForIt) {
  MemoryPlatform p;
  p.AddFolder("rules");
  const std::string nul = std::string("rules\\A.RUL") + '\0' + "\\X";
  for (const std::string& dir : {std::string("missing"), std::string("rules"), nul}) {
    SCOPED_TRACE(dir);
    std::vector<DirEntry> entries(1);
    entries[0].name = "STALE.RUL";
    p.ListDirectory(dir, &entries);
    EXPECT_TRUE(entries.empty());
    std::vector<TemporaryNote> notes(1);
    p.RemoveStaleTemporaries(dir, &notes);
    EXPECT_TRUE(notes.empty());
  }
  std::unique_ptr<RunLock> held;
  ASSERT_TRUE(p.LockRunFolder("rules", 0, nullptr, &held).ok());
  auto lock = std::make_unique<RunLock>();
  EXPECT_EQ(p.LockRunFolder(nul, 0, nullptr, &lock).code, kDosPathNotFound);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(p.lockWaits, std::vector<int>{0});  // the NUL path never reached the folder
  EXPECT_EQ(p.FullPath(nul), nul);
  // A write of a new file there is refused before it is looked at.
  EXPECT_EQ(p.CheckCreate(nul).code, kDosPathNotFound);
  EXPECT_TRUE(p.CheckCreate("fe\\NEW.FE").ok());
}

TEST(MemoryPlatformTest, ReplacesWholeAndKeepsTheTimeGivenOrTakesTheClock) {
  MemoryPlatform p;
  p.AddFile("A.RUL", "a much longer old text", kOld);
  ASSERT_TRUE(p.ReplaceFile("A.RUL", "new", &kOld).ok());
  EXPECT_EQ(p.Contents("A.RUL"), "new");
  EXPECT_EQ(p.File("A.RUL")->mtime, kOld);
  ASSERT_TRUE(p.ReplaceFile("fe\\..\\NEW.FE", "x", nullptr).ok());
  EXPECT_EQ(p.File("NEW.FE")->mtime, p.ClockTime());
  EXPECT_EQ(p.replaced, (std::vector<std::string>{"A.RUL", "NEW.FE"}));

  p.FailReplace("A.RUL", kDosDiskFull);
  EXPECT_EQ(p.ReplaceFile("A.RUL", "lost", nullptr).code, kDosDiskFull);
  EXPECT_EQ(p.Contents("A.RUL"), "new");
}

// The origin of a read: a replacement with it goes on only while the file
// is the one read (the same file, size and time) or the one an earlier
// replacement with it put there, which then gets the time asked for.
TEST(MemoryPlatformTest, ReplacesAFileThatWasReadOnlyWhileItIsUnchanged) {
  const auto readOrigin = [](MemoryPlatform& p, const std::string& path) {
    std::unique_ptr<InputFile> file;
    EXPECT_TRUE(p.OpenRead(path, &file).ok());
    return file ? file->origin() : nullptr;
  };
  MemoryPlatform p;
  p.AddFile("rules\\A.RUL", "old", kOld);
  std::shared_ptr<const FileOrigin> origin = readOrigin(p, "rules\\A.RUL");
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->size, 3u);
  EXPECT_EQ(origin->mtime, kOld);
  ASSERT_TRUE(p.ReplaceFile("rules\\A.RUL", "new", &kOld, &origin).ok());
  const FileTime later{42, 0};
  ASSERT_TRUE(p.ReplaceFile("rules\\A.RUL", "newer", &later, &origin).ok());  // its own file
  EXPECT_EQ(p.Contents("rules\\A.RUL"), "newer");
  EXPECT_EQ(p.File("rules\\A.RUL")->mtime, later);

  // The same text and time under the name, but another file.
  std::shared_ptr<const FileOrigin> stale = origin;
  p.AddFile("rules\\A.RUL", "newer", FileTime{42, 0});
  const ReplaceResult refused = p.ReplaceFile("rules\\A.RUL", "lost", nullptr, &stale);
  EXPECT_EQ(refused.code, kDosAccessDenied);
  EXPECT_EQ(refused.remark, kChangedDuringRunRemark);
  EXPECT_EQ(stale, origin);
  EXPECT_EQ(p.Contents("rules\\A.RUL"), "newer");
  EXPECT_EQ(p.File("rules\\A.RUL")->mtime, later);
  p.Remove("rules\\A.RUL");
  EXPECT_EQ(p.ReplaceFile("rules\\A.RUL", "lost", nullptr, &stale).remark, kChangedDuringRunRemark);
  EXPECT_FALSE(p.HasFile("rules\\A.RUL"));
}

TEST(MemoryPlatformTest, AppendsEachCallWholeAndRefusesReadOnlyLogs) {
  MemoryPlatform p;
  std::unique_ptr<AppendFile> log;
  ASSERT_TRUE(p.OpenAppend("TAGMEND.LOG", &log).ok());
  ASSERT_TRUE(log->Append("one\r\n").ok());
  ASSERT_TRUE(log->Append("two\r\n").ok());
  EXPECT_EQ(p.Contents("TAGMEND.LOG"), "one\r\ntwo\r\n");
  // The contents cannot tell two appends from one, so the calls are counted as well.
  ASSERT_EQ(p.appends.size(), 2u);
  EXPECT_EQ(p.appends[1].second, "two\r\n");

  p.AddFile("RO.LOG", "kept", kOld, /*readOnly=*/true);
  std::unique_ptr<AppendFile> readOnly;
  EXPECT_EQ(p.OpenAppend("RO.LOG", &readOnly).code, kDosAccessDenied);
  EXPECT_EQ(p.OpenAppend("missing\\X.LOG", &readOnly).code, kDosPathNotFound);
}

TEST(MemoryPlatformTest, ListsInReverseOrderAndTellsFilesFoldersAndSpecialsApart) {
  MemoryPlatform p;
  // Added as B, A, SUB, P and expected as SUB, P, B, A: descending by name, not the order of
  // adding turned round. DEEP.RUL lies one folder down and must not appear.
  p.AddFile("r\\B.RUL", "", kOld);
  p.AddFile("r\\A.RUL", "", kOld);
  p.AddFolder("r\\SUB.RUL");
  p.AddSpecial("r\\P.RUL");
  p.AddFile("r\\SUB.RUL\\DEEP.RUL", "", kOld);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(p.ListDirectory("r\\", &entries).ok());
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"SUB.RUL", "P.RUL", "B.RUL", "A.RUL"}));
  EXPECT_TRUE(entries[0].folder);
  EXPECT_TRUE(entries[1].special());
  EXPECT_TRUE(entries[2].regular);
  EXPECT_EQ(entries[2].mtime, kOld);

  p.FailListing("r", kDosTooManyOpenFiles);
  // The failure was set for "r" and is met through "./r", so both go by the canonical path.
  EXPECT_EQ(p.ListDirectory("./r", &entries).code, kDosTooManyOpenFiles);
}

TEST(MemoryPlatformTest, ClockAndFileTimesAgree) {
  MemoryPlatform p;
  p.clock = LocalTime{2044, 2, 29, 23, 59, 58, 0};
  const LocalTime back = p.ToLocalTime(p.ClockTime());
  EXPECT_EQ(back.year, 2044);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  EXPECT_EQ(back.second, 58);
  // One second before the epoch has to round down, to second 59 of 1969; rounding toward zero
  // would stay in 1970 with a second of -1.
  const LocalTime early = p.ToLocalTime(FileTime{-1, 0});
  EXPECT_EQ(early.year, 1969);
  EXPECT_EQ(early.second, 59);
}

TEST(MemoryPlatformTest, RemovesOnlyTemporariesProvedTheirOwnAndNotHeld) {
  MemoryPlatform p;
  // A provable temporary carries its own inode in its name, and that is known only once the file
  // exists: hence adding it under a plain name first and renaming it, which keeps the inode.
  p.AddFile("r\\made", "half a text", kOld);
  const std::string own =
      ".tagmend-i" + std::to_string(p.File("r\\made")->inode) + "-0123456789abcdef";
  p.Rename("r\\made", "r\\" + own);
  p.AddFile("r\\held", "", kOld);
  const std::string held =
      ".tagmend-i" + std::to_string(p.File("r\\held")->inode) + "-0123456789abcdef";
  p.Rename("r\\held", "r\\" + held);
  p.heldTemporaries.insert("r\\" + held);
  // The name has the right form, but its number is not this file's inode, so the file is kept and
  // reported as swapped out.
  p.AddFile("r\\.tagmend-i999-0123456789abcdef", "a file swapped out", kOld);
  p.AddFile("r\\.tagmend-77-xyzXYZ", "of an earlier version", kOld);
  p.AddFile("r\\.tagmend-notapid", "other", kOld);
  std::vector<TemporaryNote> notes;
  ASSERT_TRUE(p.RemoveStaleTemporaries("r\\", &notes).ok());
  // Five files, three notes: the held temporary and the name that does not fit the pattern are
  // passed over silently.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].name, ".tagmend-77-xyzXYZ");
  EXPECT_EQ(notes[0].kind, TemporaryNote::Kind::LeftUnproved);
  EXPECT_EQ(notes[1].name, own);
  EXPECT_EQ(notes[1].kind, TemporaryNote::Kind::Removed);
  EXPECT_EQ(notes[2].name, ".tagmend-i999-0123456789abcdef");
  EXPECT_EQ(notes[2].kind, TemporaryNote::Kind::LeftSwappedOut);
  EXPECT_FALSE(p.HasFile("r/" + own));
  EXPECT_TRUE(p.HasFile("r/" + held));
  EXPECT_TRUE(p.HasFile("r/.tagmend-i999-0123456789abcdef"));
  EXPECT_TRUE(p.HasFile("r/.tagmend-77-xyzXYZ"));
  EXPECT_TRUE(p.HasFile("r/.tagmend-notapid"));
}

// The program runs over it as over a real folder: the configured paths with
// backslashes, the lookup of the fixed names, the rewrite with the old time.
TEST(MemoryPlatformTest, CarriesAWholeFileRun) {
  MemoryPlatform p;
  p.arguments = {"file"};
  p.AddFile("tagmend.cfg", "RulesPath rules\\\r\nFEPath   fe\\\r\n", kOld);
  p.AddFile("rules\\GOOD.RUL", "Area        : GOOD\r\n", kOld);
  p.AddFile("rules\\fix.rul", "Area: fix.me\r\nbody\r\n", kOld);
  // The mixed case makes the program's own lookup find the index, as the platform itself is
  // case-sensitive. It starts at 64 bytes and must end at 192.
  p.AddFile("fe\\RuleList.Fe", std::string(64, '\0'), kOld);
  EXPECT_EQ(RunProgram(p), 0);

  EXPECT_EQ(p.Contents("rules/fix.rul"), "Area        : FIX.ME\r\nbody\r\n");
  // The text was rewritten, yet the file keeps its old time.
  EXPECT_EQ(p.File("rules/fix.rul")->mtime, kOld);
  EXPECT_EQ(p.Contents("rules/GOOD.RUL"), "Area        : GOOD\r\n");
  // The index is replaced under its own spelling, and the log is created.
  EXPECT_EQ(p.Contents("fe/RuleList.Fe").size(), 3u * 64u);
  // A second file under the fixed spelling could exist beside the first here, so its absence is
  // checked too.
  EXPECT_FALSE(p.HasFile("fe/RULELIST.FE"));
  // The log shows the name in upper case although the file is fix.rul.
  EXPECT_NE(p.Contents("TAGMEND.LOG").find("Check : FIX.RUL"), std::string::npos);
  EXPECT_NE(p.screen.find("Read  : TAGMEND.CFG\n"), std::string::npos);
}

}  // namespace
}  // namespace tagmend
