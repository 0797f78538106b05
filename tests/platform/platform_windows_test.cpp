// The Windows platform on a real folder (under Wine on a Linux host): folder
// entries under their own names, a replacement that never leaves the
// original under another name, kept times and attributes, and the removal of
// temporary files that killed runs left.
#include "support/windows_api.h"
// <windows.h> maps ReplaceFile to ReplaceFileA/W; here it is the Platform call.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FolderNames;
using testing::SystemPlatform;
using testing::TempDir;
using testing::WideOf;

// A path that cannot be queried gives INVALID_FILE_ATTRIBUTES, which has all bits set. A test for
// one bit would hold for it too, while a comparison under a mask that includes an unwanted bit
// would not.
DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(WideOf(path).c_str());
}

TEST(WindowsListingTest, EntriesCarryTheirOwnNamesNeverTheShortAliases) {
  TempDir dir;
  // "=" and a four-letter extension do not fit the 8.3 form, nor do blanks in a long name, so
  // Windows may give such files a short alias like X~1.RUL. The listing must show the names as
  // written here.
  for (const char* name : {"eq=x.RUL", "X.RULE", "a long name.rul", "OK.RUL"}) dir.Write(name, "");
  dir.MakeDir("SUB.RUL");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(SystemPlatform().ListDirectory(dir.path(), &entries).ok());
  std::vector<std::string> names;
  for (const DirEntry& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.regular, e.name != "SUB.RUL") << e.name;
    EXPECT_EQ(e.folder, e.name == "SUB.RUL") << e.name;
  }
  // The order of the listing is not under test, so the names are sorted. The sort goes by bytes,
  // which puts capitals before small letters: "X.RULE" comes before "a long name.rul".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OK.RUL", "SUB.RUL", "X.RULE", "a long name.rul",
                                             "eq=x.RUL"}));
}

TEST(WindowsListingTest, HiddenAndSystemEntriesAreLeftOutAndNeverCountAsAFixedName) {
  TempDir dir;
  // Read-only is in the table as the counterexample: it must not hide an entry, while hidden or
  // system, alone or together, must.
  const std::vector<std::pair<const char*, DWORD>> files = {
      {"PLAIN.RUL", FILE_ATTRIBUTE_NORMAL},
      {"RO.RUL", FILE_ATTRIBUTE_READONLY},
      {"HIDDEN.RUL", FILE_ATTRIBUTE_HIDDEN},
      {"SYSTEM.RUL", FILE_ATTRIBUTE_SYSTEM},
      {"BOTH.RUL", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"TAGMEND.CFG", FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& [name, attributes] : files) {
    dir.Write(name, "x");
    ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At(name)).c_str(), attributes)) << name;
  }
  dir.MakeDir("HIDDEN.DIR");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("HIDDEN.DIR")).c_str(), FILE_ATTRIBUTE_HIDDEN));

  std::vector<DirEntry> entries;
  ASSERT_TRUE(SystemPlatform().ListDirectory(dir.path(), &entries).ok());
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PLAIN.RUL", "RO.RUL"}));

  // Starts as true, so that the false expected below can come only from the call. The path still
  // comes back with its name in capitals although nothing counted as found.
  bool found = true;
  EXPECT_EQ(ResolveFixedName(SystemPlatform(), dir.path() + "\\tagmend.cfg", &found),
            dir.path() + "\\TAGMEND.CFG");
  EXPECT_FALSE(found);
  // Windows refuses to delete a read-only file, so the attribute goes before the folder is cleared
  // away.
  SetFileAttributesW(WideOf(dir.At("RO.RUL")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsReplaceTest, KeepsTheTimeTo100NsTheAttributesAndLeavesNoTemporaryFile) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("A.RUL")).c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // The fraction is in nanoseconds and a whole number of 100 ns ticks: 123,456,700 ns are
  // 1,234,567 ticks. A way through microseconds would cut it to 123,456,000 and fail the exact
  // comparison below.
  const FileTime kept{1'234'567'890, 123'456'700};
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new text", &kept).ok());
  EXPECT_EQ(dir.Read("A.RUL"), "new text");
  EXPECT_EQ(testing::ExactMtime(dir.At("A.RUL")), kept);
  EXPECT_NE(AttributesOf(dir.At("A.RUL")) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // The complete list of names also shows that the text written beside the original did not stay
  // behind under a temporary name.
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"A.RUL"});
}

// Backups that go by the archive attribute must take a rewritten file up
// again; the attributes the sysop set stay.
TEST(WindowsReplaceTest, SetsTheArchiveAttributeAndKeepsHiddenAndSystem) {
  TempDir dir;
  dir.Write("A.RUL", "old");
  dir.Write("B.RUL", "old");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("A.RUL")).c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Windows gives a new file the archive attribute; setting NORMAL takes it away, so that finding
  // it after the replacement means the replacement set it. The check that follows tells whether
  // the file system really let it go.
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("B.RUL")).c_str(), FILE_ATTRIBUTE_NORMAL));
  if ((AttributesOf(dir.At("B.RUL")) & FILE_ATTRIBUTE_ARCHIVE) != 0) {
    std::printf(
        "this file system shows every file with the archive attribute (Wine): "
        "only the kept attributes are checked\n");
  }

  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("A.RUL"), "new", nullptr).ok());
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("B.RUL"), "new", nullptr).ok());
  // C.FE does not exist yet: a file made by the call must carry the archive attribute just like a
  // rewritten one.
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.At("C.FE"), "new", nullptr).ok());

  // Limits the comparison to four bits, since a file system may set others of its own. Read-only
  // is among them although no case expects it, so a replacement that left it set would fail.
  constexpr DWORD kShown = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_READONLY;
  EXPECT_EQ(
      AttributesOf(dir.At("A.RUL")) & kShown,
      static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(AttributesOf(dir.At("B.RUL")) & kShown, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(AttributesOf(dir.At("C.FE")) & kShown, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(dir.Read("A.RUL"), "new");
}

TEST(WindowsReplaceTest, CreatesAMissingFileAndRefusesReadOnlyOnesAndFolders) {
  TempDir dir;
  ASSERT_TRUE(SystemPlatform().ReplaceFile(dir.path() + "\\NEW.FE", "x", nullptr).ok());
  EXPECT_EQ(dir.Read("NEW.FE"), "x");

  dir.Write("RO.RUL", "old");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("RO.RUL")).c_str(), FILE_ATTRIBUTE_READONLY));
  // The refusal must come before the contents are touched, hence the check of the old text right
  // after it.
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("RO.RUL"), "new", nullptr).code, kDosAccessDenied);
  EXPECT_EQ(dir.Read("RO.RUL"), "old");
  SetFileAttributesW(WideOf(dir.At("RO.RUL")).c_str(), FILE_ATTRIBUTE_NORMAL);

  dir.MakeDir("D.RUL");
  EXPECT_EQ(SystemPlatform().ReplaceFile(dir.At("D.RUL"), "new", nullptr).code, kDosAccessDenied);
  // NEW.FE from the first step belongs in the list; the two refused calls must have added nothing
  // to it, a temporary file included.
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"D.RUL", "NEW.FE", "RO.RUL"}));
}

// A file that a lookup found missing is made anew; where a hidden or system
// file stands at its name, which the listing passes over, the make is
// refused with 5, as DOS's create refuses there, and the file stays as it
// is. A plain file or a read-only one counts as found, so nothing here stands
// in its way (the replacement refuses a read-only file itself).
struct CreateCase {
  const char* name;
  DWORD attributes;  // of the file at the name; 0: none there
  bool folder;       // a folder stands at the name
  int code;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsCheckCreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(WindowsCheckCreateTest, RefusesWhereAHiddenOrSystemFileStands) {
  const CreateCase& c = GetParam();
  TempDir dir;
  if (c.folder) {
    dir.MakeDir("RULELIST.FE");
  } else if (c.attributes != 0) {
    dir.Write("RULELIST.FE", "the old index");
  }
  if (c.attributes != 0) {
    ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("RULELIST.FE")).c_str(), c.attributes));
  }

  EXPECT_EQ(SystemPlatform().CheckCreate(dir.At("RULELIST.FE")).code, c.code);
  EXPECT_EQ(SystemPlatform().CheckCreate(dir.At("rulelist.fe")).code, c.code);
  if (c.attributes != 0 && !c.folder) {
    EXPECT_EQ(dir.Read("RULELIST.FE"), "the old index");
    constexpr DWORD kSet = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(AttributesOf(dir.At("RULELIST.FE")) & kSet, c.attributes & kSet);
  }
  EXPECT_EQ(FolderNames(dir.path()).size(), c.attributes != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, WindowsCheckCreateTest,
    ::testing::Values(CreateCase{"NothingThere", 0, false, kDosOk},
                      CreateCase{"PlainFile", FILE_ATTRIBUTE_NORMAL, false, kDosOk},
                      CreateCase{"ReadOnlyFile", FILE_ATTRIBUTE_READONLY, false, kDosOk},
                      CreateCase{"HiddenFile", FILE_ATTRIBUTE_HIDDEN, false, kDosAccessDenied},
                      CreateCase{"SystemFile", FILE_ATTRIBUTE_SYSTEM, false, kDosAccessDenied},
                      CreateCase{"HiddenReadOnlyFile",
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false,
                                 kDosAccessDenied},
                      CreateCase{"HiddenFolder", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY,
                                 true, kDosAccessDenied}),
    [](const ::testing::TestParamInfo<CreateCase>& param) { return param.param.name; });

// A link at the name stands for the file it leads to, as in a listing.
TEST(WindowsCheckCreateTest, ALinkToAHiddenFileIsRefusedToo) {
  TempDir dir;
  dir.Write("OLD.FE", "the old index");
  ASSERT_TRUE(SetFileAttributesW(WideOf(dir.At("OLD.FE")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::string why;
  const testing::RemovedAtEnd link(dir.At("RULELIST.FE"));
  if (!testing::MakeFileLink(dir.At("RULELIST.FE"), "OLD.FE", &why)) GTEST_SKIP() << why;

  EXPECT_EQ(SystemPlatform().CheckCreate(dir.At("RULELIST.FE")).code, kDosAccessDenied);
  EXPECT_EQ(dir.Read("OLD.FE"), "the old index");
}

// The file read whole, and its origin.
std::shared_ptr<const FileOrigin> ReadOrigin(Platform& platform, const std::string& path) {
  std::unique_ptr<InputFile> file;
  EXPECT_TRUE(platform.OpenRead(path, &file).ok()) << path;
  // The expectation above only records a failure and goes on, so a failed open has to leave here
  // before the file is used.
  if (!file) return nullptr;
  char buffer[4096];
  size_t got = 0;
  // Reads to the end, which shows as a successful read of 0 bytes; a failed read ends the loop as
  // well.
  while (file->Read(buffer, sizeof buffer, &got).ok() && got > 0) {
  }
  // The file closes when this returns, while the shared pointer keeps the origin for the caller.
  // The tests can therefore rewrite, move or delete the file afterwards with no handle of their
  // own in the way.
  return file->origin();
}

// A file that was read is replaced only while its path still holds it with
// the size and time it had; one that a tosser rewrote, replaced or removed
// meanwhile stays as the tosser left it.
TEST(WindowsReplaceTest, AFileChangedSinceItWasReadIsLeftAsItIs) {
  TempDir dir;
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL", "D.RUL"}) dir.Write(name, "old text");
  const FileTime old{1'000'000'000, 0};
  for (const char* name : {"A.RUL", "B.RUL", "C.RUL", "D.RUL"}) {
    ASSERT_TRUE(testing::SetExactMtime(dir.At(name), old));
  }
  Platform& p = SystemPlatform();
  std::shared_ptr<const FileOrigin> a = ReadOrigin(p, dir.At("A.RUL"));
  std::shared_ptr<const FileOrigin> b = ReadOrigin(p, dir.At("B.RUL"));
  std::shared_ptr<const FileOrigin> c = ReadOrigin(p, dir.At("C.RUL"));
  std::shared_ptr<const FileOrigin> d = ReadOrigin(p, dir.At("D.RUL"));
  ASSERT_NE(a, nullptr);

  dir.Write("B.RUL", "rewritten by the tosser");
  dir.Write("new", "old text");
  ASSERT_TRUE(testing::SetExactMtime(dir.At("new"), old));
  ASSERT_TRUE(MoveFileExW(WideOf(dir.At("new")).c_str(), WideOf(dir.At("C.RUL")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(DeleteFileW(WideOf(dir.At("D.RUL")).c_str()));

  EXPECT_TRUE(p.ReplaceFile(dir.At("A.RUL"), "new text", &old, &a).ok());
  EXPECT_TRUE(p.ReplaceFile(dir.At("A.RUL"), "newer text", &old, &a).ok());  // its own file
  for (std::shared_ptr<const FileOrigin>* origin : {&b, &c, &d}) {
    const ReplaceResult refused = p.ReplaceFile(dir.At("X.RUL"), "lost", &old, origin);
    EXPECT_EQ(refused.code, kDosAccessDenied);
    EXPECT_EQ(refused.remark, kChangedDuringRunRemark);
  }
  EXPECT_EQ(dir.Read("A.RUL"), "newer text");
  EXPECT_EQ(dir.Read("B.RUL"), "rewritten by the tosser");
  EXPECT_EQ(dir.Read("C.RUL"), "old text");
  EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"A.RUL", "B.RUL", "C.RUL"}));
}

// The move into place fails with a chosen code, after the new text is
// complete beside the original.
class FailingMove : public WindowsMoveCall {
 public:
  explicit FailingMove(unsigned long code) : code_(code) {}
  unsigned long Move(const std::wstring&, const std::wstring&, unsigned long) override {
    // The real move is not called, so both files stay where they are and the platform sees nothing
    // but the error code.
    return code_;
  }

 private:
  unsigned long code_;
};

// The parameter is the Windows error code that the move reports.
class WindowsFailedMoveTest : public ::testing::TestWithParam<unsigned long> {};

TEST_P(WindowsFailedMoveTest, OriginalKeepsItsNameAndBytesAndTheCodeIsReported) {
  TempDir dir;
  const std::string original = "Area        : FIDO.GER\r\nThe old text.\r\n";
  dir.Write("FOO.RUL", original);
  const FileTime before = testing::ExactMtime(dir.At("FOO.RUL"));
  std::unique_ptr<Platform> platform =
      MakeWindowsPlatform(std::make_unique<FailingMove>(GetParam()));

  const ReplaceResult result = platform->ReplaceFile(dir.At("FOO.RUL"), "new text\r\n", &before);

  EXPECT_EQ(result.code, static_cast<int>(GetParam()));
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(dir.Read("FOO.RUL"), original);
  EXPECT_EQ(testing::ExactMtime(dir.At("FOO.RUL")), before);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
}

// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 is the code with which the Windows call ReplaceFile can leave
// the original under its backup name; here the original must keep its own name with this code too.
INSTANTIATE_TEST_SUITE_P(Codes, WindowsFailedMoveTest,
                         ::testing::Values(ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                           ERROR_ALREADY_EXISTS, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
                                           ERROR_DISK_FULL));

// A sweep of another run while the new text waits, complete and closed,
// for its move into place: the run still holds the file open, so it stays.
class SweepingMove : public WindowsMoveCall {
 public:
  explicit SweepingMove(std::string folder) : folder_(std::move(folder)) {}
  // Runs at the one moment when the complete new text exists only under its temporary name, which
  // is the path in from. The sweep goes through SystemPlatform(), a different platform object from
  // the one doing the replacement, as another run would.
  unsigned long Move(const std::wstring& from, const std::wstring& to,
                     unsigned long flags) override {
    swept = SystemPlatform().RemoveStaleTemporaries(folder_, &notes).ok();
    // Must be asked before the real move, which takes the temporary name away in any case.
    stayed = GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
    return WindowsMoveCall::Move(from, to, flags);
  }
  // Both flags start as false, so the test also fails if the platform never calls Move.
  bool swept = false;
  bool stayed = false;
  std::vector<TemporaryNote> notes;

 private:
  std::string folder_;
};

TEST(WindowsStaleTemporariesTest, ASweepLeavesTheFileOfARunAtWork) {
  TempDir dir;
  dir.Write("FOO.RUL", "old text\r\n");
  auto move = std::make_unique<SweepingMove>(dir.path());
  // Taken before the pointer is moved into the platform, which then owns the object. The reference
  // stays good as long as the platform lives.
  SweepingMove& sweep = *move;
  std::unique_ptr<Platform> platform = MakeWindowsPlatform(std::move(move));

  ASSERT_TRUE(platform->ReplaceFile(dir.At("FOO.RUL"), "new text\r\n", nullptr).ok());
  EXPECT_TRUE(sweep.swept);
  EXPECT_TRUE(sweep.stayed);
  // A file that is held open is passed over without a note; it is not reported as a problem.
  EXPECT_TRUE(sweep.notes.empty());
  EXPECT_EQ(dir.Read("FOO.RUL"), "new text\r\n");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"FOO.RUL"});
}

struct CommandLineCase {
  // Becomes part of the test's name, for which googletest takes only letters, digits and
  // underscores, and must be unique within the suite.
  const char* name;
  std::wstring line;
  // Without the program name, which is the first item of the line: "tagmend.exe" alone gives an
  // empty list.
  std::vector<std::string> arguments;
};

class WindowsCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(WindowsCommandLineTest, SplitsAsTheCRuntimeDoes) {
  // Backslashes count only before a quote: a\\"b c" gives a\b c, two halved to one and the quote
  // opening, while \\\" gives \" because the odd one makes the quote a character. The program name
  // follows another rule: in "C:\Program Files\FE\" the last backslash does not keep the quote
  // from closing.
  EXPECT_EQ(CommandLineArguments(GetParam().line), GetParam().arguments);
}

// Expected by hand from the rules the C runtime documents.
INSTANTIATE_TEST_SUITE_P(
    Lines, WindowsCommandLineTest,
    ::testing::Values(
        CommandLineCase{"NoArguments", L"tagmend.exe", {}},
        CommandLineCase{
            "BlanksAndTabsSeparate", L"tagmend.exe  FILE\t/Q   -P:7 ", {"FILE", "/Q", "-P:7"}},
        CommandLineCase{"QuotedProgramNameWithBlanksAndABackslash",
                        L"\"C:\\Program Files\\FE\\\" INDEX",
                        {"INDEX"}},
        CommandLineCase{"ProgramPathWithBackslashes", L"C:\\FE\\tagmend.exe FILE", {"FILE"}},
        CommandLineCase{"QuotesKeepBlanks", L"t \"a b\" c\" d\"e", {"a b", "c de"}},
        CommandLineCase{
            "BackslashesBeforeNoQuoteAreThemselves", L"t C:\\FE\\ a\\\\b", {"C:\\FE\\", "a\\\\b"}},
        CommandLineCase{
            "EvenBackslashesBeforeAQuoteAreHalvedAndTheQuoteOpens", L"t a\\\\\"b c\"", {"a\\b c"}},
        CommandLineCase{
            "OddBackslashesBeforeAQuoteGiveAQuote", L"t a\\\"b \\\\\\\"", {"a\"b", "\\\""}},
        CommandLineCase{"TwoQuotesInsideQuotesAreOne", L"t \"a\"\"b\" \"\"", {"a\"b", ""}},
        CommandLineCase{"WideCharactersComeAsUtf8", L"t \u00fc\u25a0", {"\xC3\xBC\xE2\x96\xA0"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& param) { return param.param.name; });

struct OemCase {
  const char* name;
  // CP_UTF8 counts as a code page here and must give the text back unchanged.
  unsigned codePage;
  std::string utf8;
  std::string bytes;
};

class WindowsOemOutputTest : public ::testing::TestWithParam<OemCase> {};

TEST_P(WindowsOemOutputTest, HoldsWhatTheCodePageHasAndAQuestionMarkForTheRest) {
  // A character without a place in the code page gives one question mark, not one for each of its
  // UTF-8 bytes: in 850 the alpha (2 bytes), the peseta and the smiley (3 bytes each) come out as
  // "? ? ?". The smiley becomes a question mark in 437 as well, never the control byte 01h.
  EXPECT_EQ(OemBytesFromUtf8(GetParam().utf8, GetParam().codePage), GetParam().bytes);
}

// The bullet, u umlaut, a double-line corner, cent, alpha and peseta, then
// the screen's smiley for byte 01h; expected from the code page charts.
const std::string kScreenText =
    "\xE2\x96\xA0 f\xC3\xBCr \xE2\x95\x9D \xC2\xA2 \xCE\xB1 \xE2\x82\xA7 \xE2\x98\xBA\r\n";

INSTANTIATE_TEST_SUITE_P(
    CodePages, WindowsOemOutputTest,
    ::testing::Values(
        OemCase{"Cp437IsTheProgramsOwnBytes", 437, kScreenText,
                "\xFE f\x81r \xBC \x9B \xE0 \x9E ?\r\n"},
        OemCase{"Cp850HasNoAlphaAndNoPeseta", 850, kScreenText, "\xFE f\x81r \xBC \xBD ? ? ?\r\n"},
        OemCase{"Utf8StaysUtf8", CP_UTF8, kScreenText, kScreenText},
        OemCase{"AsciiIsAsciiEverywhere", 850, "Mode  : FILE\r\n", "Mode  : FILE\r\n"}),
    [](const ::testing::TestParamInfo<OemCase>& param) { return param.param.name; });

// Whether a run still works on a temporary file is told by the handle it
// holds the file open by (an open without sharing fails then), never by the
// process id in the name.
TEST(WindowsStaleTemporariesTest, RemovesOnlyTheFilesNoRunHoldsOpen) {
  TempDir dir;
  // This process stands for a run at work on its file; the other process
  // id never runs (Windows numbers by fours), but that says nothing either.
  const std::string held = ".tagmend-4294967292-0000abcd";
  const std::string ended = ".tagmend-4294967292-00001234";
  // Carries the id of this very process and must go all the same, since no handle is open on it.
  const std::string ownProcess = ".tagmend-" + std::to_string(GetCurrentProcessId()) + "-00005678";
  // The last four names do not have the full form of a temporary file: one has an ending after the
  // number, one has no numeric process id, one lacks the last number and one is an ordinary file.
  // A sweep must leave them even though nobody holds them.
  for (const std::string& name :
       {held, ended, ownProcess, std::string(".tagmend-4294967292-1234.old"),
        std::string(".tagmend-x-1"), std::string(".tagmend-4294967292-"),
        std::string("KEEP.RUL")}) {
    dir.Write(name, "x");
  }
  // The name fits the form, but it is a folder, so it stays.
  dir.MakeDir(".tagmend-4294967292-ab");
  // Shares reading, writing and deletion, so a plain delete would be allowed in spite of the
  // handle. Only an open that shares nothing fails against it, and that is what must protect the
  // file.
  const HANDLE hold = CreateFileW(WideOf(dir.At(held)).c_str(), GENERIC_READ | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);

  // Starts with one entry, to show that the call empties the list before it fills it; a leftover
  // would appear as an extra name below.
  std::vector<TemporaryNote> notes(1);
  ASSERT_TRUE(SystemPlatform().RemoveStaleTemporaries(dir.path(), &notes).ok());
  // The handle has to stay open through the sweep, or the held file would be removed with the
  // others.
  CloseHandle(hold);

  std::vector<std::string> removed;
  for (const TemporaryNote& note : notes) {
    EXPECT_EQ(note.kind, TemporaryNote::Kind::Removed) << note.name;
    removed.push_back(note.name);
  }
  std::vector<std::string> expected = {ended, ownProcess};
  // The process id differs from run to run, so which of the two names sorts first is not known
  // beforehand.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);  // in the order of their names
  std::vector<std::string> left = {held,
                                   ".tagmend-4294967292-",
                                   ".tagmend-4294967292-1234.old",
                                   ".tagmend-4294967292-ab",
                                   ".tagmend-x-1",
                                   "KEEP.RUL"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FolderNames(dir.path()), left);
  // A folder that does not exist has nothing to sweep and is no error. The two notes of the
  // earlier call must be gone afterwards.
  EXPECT_TRUE(SystemPlatform().RemoveStaleTemporaries(dir.At("missing"), &notes).ok());
  EXPECT_TRUE(notes.empty());
}

// ---- Paths as the system calls get them ----------------------------------------

struct SystemPathCase {
  const char* name;
  std::string path;
  std::wstring expected;  // "<here>" stands for the current folder, "<drive>" for its drive
  // What a run shows of where it looks (Platform::FullPath): the same path
  // without the "\\?\" the program puts in front.
  std::wstring full;
};

class WindowsSystemPathTest : public ::testing::TestWithParam<SystemPathCase> {};

std::wstring WithCurrentFolder(const std::wstring& text, const std::wstring& here) {
  const size_t at = text.find(L"<here>");
  if (at != std::wstring::npos) return text.substr(0, at) + here + text.substr(at + 6);
  const size_t drive = text.find(L"<drive>");
  if (drive != std::wstring::npos)
    return text.substr(0, drive) + here.substr(0, 2) + text.substr(drive + 7);
  return text;
}

TEST_P(WindowsSystemPathTest, IsTheFullFormThatTheSystemTakesAsItStands) {
  TempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());
  const std::wstring here = WideOf(dir.path());
  EXPECT_EQ(SystemPath(GetParam().path), WithCurrentFolder(GetParam().expected, here));
  EXPECT_EQ(WideOf(SystemPlatform().FullPath(GetParam().path)),
            WithCurrentFolder(GetParam().full, here));
}

// Expected by hand from the rules of Windows paths: the folder part made
// full, the name kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsSystemPathTest,
    ::testing::Values(
        SystemPathCase{"DeviceNamesAreFiles", "C:\\FE\\RULES\\NUL.RUL",
                       L"\\\\?\\C:\\FE\\RULES\\NUL.RUL", L"C:\\FE\\RULES\\NUL.RUL"},
        SystemPathCase{"ADeviceNameInTheFolderPartIsAFolder", "C:\\FE\\CON\\COM1.RUL",
                       L"\\\\?\\C:\\FE\\CON\\COM1.RUL", L"C:\\FE\\CON\\COM1.RUL"},
        SystemPathCase{"SlashesDotsAndDoubledSeparators", "C:/FE/old/..//RULES/./A.RUL",
                       L"\\\\?\\C:\\FE\\RULES\\A.RUL", L"C:\\FE\\RULES\\A.RUL"},
        SystemPathCase{"Share", "\\\\server\\share\\RULES\\A.RUL",
                       L"\\\\?\\UNC\\server\\share\\RULES\\A.RUL",
                       L"\\\\server\\share\\RULES\\A.RUL"},
        SystemPathCase{"ShareWithSlashes", "//server/share/A.RUL",
                       L"\\\\?\\UNC\\server\\share\\A.RUL", L"\\\\server\\share\\A.RUL"},
        SystemPathCase{"AlreadyInThatForm", "\\\\?\\C:\\FE\\..\\A.RUL", L"\\\\?\\C:\\FE\\..\\A.RUL",
                       L"\\\\?\\C:\\FE\\..\\A.RUL"},
        SystemPathCase{"RelativeToTheCurrentFolder", "rules\\NUL.RUL",
                       L"\\\\?\\<here>\\rules\\NUL.RUL", L"<here>\\rules\\NUL.RUL"},
        SystemPathCase{"NameAlone", "TAGMEND.CFG", L"\\\\?\\<here>\\TAGMEND.CFG",
                       L"<here>\\TAGMEND.CFG"},
        // "FEPath D:\FE\" with a blank too few: the root of
        // the current folder's drive.
        SystemPathCase{"RootOfTheCurrentDrive", "\\FE\\RULELIST.FE",
                       L"\\\\?\\<drive>\\FE\\RULELIST.FE", L"<drive>\\FE\\RULELIST.FE"},
        SystemPathCase{"UnicodeName", "\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE\\A.RUL",
                       L"\\\\?\\<here>\\\u0424\u0438\u0434\u043e\\A.RUL",
                       L"<here>\\\u0424\u0438\u0434\u043e\\A.RUL"}),
    [](const ::testing::TestParamInfo<SystemPathCase>& param) { return param.param.name; });

TEST(WindowsSystemPathTest, AFolderEndsInItsSeparatorAndADriveAloneIsItsCurrentFolder) {
  TempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());
  const std::wstring here = L"\\\\?\\" + WideOf(dir.path()) + L"\\";
  EXPECT_EQ(SystemFolderPath("."), here);
  // The first two characters of the path are the drive and its colon. Without a separator after
  // them they mean the current folder of that drive, not its root.
  EXPECT_EQ(SystemFolderPath(dir.path().substr(0, 2)), here);  // "Z:"
  EXPECT_EQ(SystemFolderPath("rules"), here + L"rules\\");
  // A separator already at the end is not doubled, so both spellings of the folder give the same
  // result.
  EXPECT_EQ(SystemFolderPath("rules\\"), here + L"rules\\");
  EXPECT_EQ(SystemFolderPath("\\\\server\\share"), L"\\\\?\\UNC\\server\\share\\");
  // The same rule with a name attached: "Z:RULELIST.FE" lies in the current folder of the drive.
  EXPECT_EQ(SystemPath(dir.path().substr(0, 2) + "RULELIST.FE"), here + L"RULELIST.FE");
}

// ---- Listings: the identity of the file each name reaches -----------------------

TEST(WindowsListingTest, EachFileCarriesTheIdentityOfTheFileItReaches) {
  TempDir dir;
  dir.Write("Z.RUL", "Area: ger.z\r\n");
  // The same bytes as Z.RUL, so equal contents cannot pass for equal identity.
  dir.Write("C.RUL", "Area: ger.z\r\n");
  std::string why;
  // Stands before the link is made, so the link is removed however the test ends, and before the
  // folder is, as it was declared later.
  const testing::RemovedAtEnd link(dir.At("B.RUL"));
  if (!testing::MakeFileLink(dir.At("B.RUL"), "Z.RUL", &why)) GTEST_SKIP() << why;

  std::vector<DirEntry> entries;
  ASSERT_TRUE(SystemPlatform().ListDirectory(dir.path(), &entries).ok());
  std::map<std::string, FileIdentity> identities;
  for (const DirEntry& e : entries) identities[e.name] = e.identity;
  ASSERT_EQ(identities.size(), 3u);
  // Comes before the comparisons, which say something about the files only when the identities are
  // known.
  for (const auto& [name, identity] : identities) EXPECT_TRUE(identity.known()) << name;
  EXPECT_TRUE(identities["B.RUL"] == identities["Z.RUL"]);
  EXPECT_FALSE(identities["C.RUL"] == identities["Z.RUL"]);
  // As the file opened under either name has it.
  std::unique_ptr<InputFile> opened;
  ASSERT_TRUE(SystemPlatform().OpenRead(dir.At("B.RUL"), &opened).ok());
  ASSERT_NE(opened->origin(), nullptr);
  // A listing and an open must agree on the identity, or a file could not be recognised from one
  // to the other. The open goes through the link B.RUL and must report Z.RUL, the file behind it.
  EXPECT_TRUE(opened->origin()->identity == identities["Z.RUL"]);
}

TEST(WindowsListingTest, AMissingFolderIsAPathNotFoundAndAFileIsNoFolder) {
  TempDir dir;
  dir.Write("FILE.RUL", "x");
  std::vector<DirEntry> entries;
  // 3 is the Windows code ERROR_PATH_NOT_FOUND; a missing folder gives it whether or not its
  // parent exists.
  EXPECT_EQ(SystemPlatform().ListDirectory(dir.At("missing"), &entries).code, 3);
  EXPECT_EQ(SystemPlatform().ListDirectory(dir.At("missing/below"), &entries).code, 3);
  EXPECT_FALSE(SystemPlatform().ListDirectory(dir.At("FILE.RUL"), &entries).ok());
  EXPECT_TRUE(entries.empty());
}

// ---- Local times: the daylight saving rule of the file's own year ---------------

// Berlin's rules: since 1996 summer time ends on the last Sunday in October;
// from 1981 to 1995 it ended on the last Sunday in September.
class BerlinTimeZone : public WindowsTimeZoneCall {
 public:
  bool RuleOfYear(unsigned short year, _TIME_ZONE_INFORMATION* rule) override {
    *rule = TIME_ZONE_INFORMATION{};
    // Windows counts the bias in minutes to add to local time to get UTC, so -60 is one hour ahead
    // of UTC. The daylight bias comes on top of it: -120 in summer, two hours ahead.
    rule->Bias = -60;
    rule->DaylightBias = -60;
    // With the year 0 the date is a rule, not a day: day 5 stands for the last such weekday of the
    // month, and weekday 0 is Sunday.
    rule->DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};  // last Sunday in March, 02:00
    const WORD month = year >= 1981 && year <= 1995 ? 9 : 10;
    rule->StandardDate = SYSTEMTIME{0, month, 0, 5, 3, 0, 0, 0};  // last Sunday, 03:00
    asked.push_back(year);
    return true;
  }
  // The years in the order in which the platform asked for them, repeats included.
  std::vector<unsigned short> asked;
};

TEST(WindowsLocalTimeTest, AMomentTakesTheDaylightSavingRuleOfItsOwnYear) {
  auto zone = std::make_unique<BerlinTimeZone>();
  BerlinTimeZone& berlin = *zone;
  std::unique_ptr<Platform> platform =
      MakeWindowsPlatform(std::make_unique<WindowsMoveCall>(), nullptr, std::move(zone));
  const auto hourOf = [&platform](int64_t seconds) {
    return platform->ToLocalTime(FileTime{seconds, 0}).hour;
  };
  // In 1990 summer time ended on 30 September, so 12:00 UTC is 13:00. The rule of 2020, with its
  // end in late October, would wrongly give 14:00.
  EXPECT_EQ(hourOf(655992000), 13);   // 1990-10-15 12:00 UTC: winter time by then
  EXPECT_EQ(hourOf(654609600), 14);   // 1990-09-29 12:00 UTC: still summer time
  EXPECT_EQ(hourOf(1602763200), 14);  // 2020-10-15 12:00 UTC: summer time
  const LocalTime t = platform->ToLocalTime(FileTime{655992000, 0});
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.minute, t.second}),
            (std::vector<int>{1990, 10, 15, 0, 0}));
  // Each year's rule is asked for once.
  hourOf(655992000 + 86400);
  // Five conversions, four of them in 1990, must lead to just two questions.
  EXPECT_EQ(berlin.asked, (std::vector<unsigned short>{1990, 2020}));
}

// Where the system has no rule of the year, its present settings stand.
TEST(WindowsLocalTimeTest, WithoutARuleOfTheYearThePresentSettingsStand) {
  class NoRules : public WindowsTimeZoneCall {
   public:
    bool RuleOfYear(unsigned short, _TIME_ZONE_INFORMATION*) override { return false; }
  };
  std::unique_ptr<Platform> platform = MakeWindowsPlatform(std::make_unique<WindowsMoveCall>(),
                                                           nullptr, std::make_unique<NoRules>());
  FILETIME ft;
  // The same moment for the Windows calls, which count 100 ns ticks from 1601: 11,644,473,600
  // seconds lie between 1601 and 1970, and a second has 10,000,000 ticks. The sum fits well within
  // 64 bits and is split into two halves below.
  const int64_t ticks = (1602763200 + 11644473600LL) * 10000000LL;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc));
  // A null zone means the one set on this machine. The expected hour is therefore worked out here,
  // as no fixed number would hold on all machines.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(platform->ToLocalTime(FileTime{1602763200, 0}).hour, local.wHour);
}

// ---- The process -----------------------------------------------------------------

// A drive without its medium is an error of the call, never a dialog that
// holds a scheduled run.
TEST(WindowsProcessTest, CriticalErrorsAreNoDialogs) {
  // Clears the mode first, so that the flag found below must come from making the platform, and
  // keeps the earlier mode for the end.
  const UINT before = SetErrorMode(0);
  {
    std::unique_ptr<Platform> platform = MakeWindowsPlatform(std::make_unique<WindowsMoveCall>());
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
  }
  // The error mode belongs to the whole process, so it is put back for the tests that run after
  // this one.
  SetErrorMode(before);
}

}  // namespace
}  // namespace tagmend
