// A rules file that another program changes between its read and its
// replacement, on Windows (under Wine on a Linux host): just before the move
// the name must hold the very text that was read. Size and time are only the
// first test: a file system that keeps whole seconds (FAT keeps two) shows
// no other time for a rewrite in place, so the bytes decide. A file that
// another program holds open for writing is never replaced.
#include "support/windows_api.h"
// <windows.h> maps ReplaceFile to ReplaceFileA/W; here it is the Platform call.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <functional>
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

using testing::ExactMtime;
using testing::FolderNames;
using testing::SystemPlatform;
using testing::TempDir;
using testing::WideOf;

const std::string kAsRead = "Area: ger.a\r\nRule 1.\r\n";
const std::string kMended = "Area        : GER.A\r\nRule 1.\r\n";
// The time the file has when it is read.
const FileTime kReadTime{1'600'000'000, 0};

FILETIME AsFiletime(const FileTime& t) {
  const auto ticks =
      static_cast<uint64_t>((t.seconds + 11'644'473'600LL) * 10'000'000LL + t.nanoseconds / 100);
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

// A tosser that writes `bytes` at `offset` into the file in place (the same
// file, opened as a C program's "r+" opens it), cuts it there when `cut` is
// set, and sets the time to `t` through its handle, as a file system that
// cannot tell the moments apart would leave it.
void WriteInPlace(const std::string& path, long long offset, const std::string& bytes, bool cut,
                  const FileTime& t) {
  const HANDLE file = CreateFileW(WideOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD written = 0;
  EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  if (cut) {
    EXPECT_TRUE(SetEndOfFile(file));
  }
  const FILETIME written_time = AsFiletime(t);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written_time));
  CloseHandle(file);
}

// The file read for a rewrite, whole, and its origin.
std::shared_ptr<const FileOrigin> ReadForRewrite(Platform& platform, const std::string& path) {
  std::unique_ptr<InputFile> file;
  EXPECT_TRUE(platform.OpenRead(path, &file, ReadFor::Rewrite).ok()) << path;
  if (!file) return nullptr;
  char buffer[7];  // small: the text comes in several reads
  size_t got = 0;
  while (file->Read(buffer, sizeof buffer, &got).ok() && got > 0) {
  }
  return file->origin();
}

struct RewriteCase {
  const char* name;
  // What another program does to the file between its read and its
  // replacement, in the folder given.
  std::function<void(const TempDir& dir)> meanwhile;
  bool replaced;      // the name holds the same text still: the new text goes in
  std::string after;  // otherwise: what the other program left there
  FileTime afterTime;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsRewriteRaceTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(WindowsRewriteRaceTest, TheNewTextGoesInOnlyWhereTheNameHoldsTheTextRead) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  dir.Write("A.RUL", kAsRead);
  ASSERT_TRUE(testing::SetExactMtime(dir.At("A.RUL"), kReadTime));
  Platform& p = SystemPlatform();
  std::shared_ptr<const FileOrigin> origin = ReadForRewrite(p, dir.At("A.RUL"));
  ASSERT_NE(origin, nullptr);

  c.meanwhile(dir);
  if (!c.replaced) {
    // The other program's file is there as the case says, with the time the
    // read saw where the case keeps it: only the bytes tell the change.
    ASSERT_EQ(dir.Read("A.RUL"), c.after);
    ASSERT_EQ(ExactMtime(dir.At("A.RUL")), c.afterTime);
  }
  const FileTime mendedTime = kReadTime;
  const ReplaceResult result = p.ReplaceFile(dir.At("A.RUL"), kMended, &mendedTime, &origin);

  if (c.replaced) {
    EXPECT_TRUE(result.ok()) << result.code << " " << result.reason;
    EXPECT_EQ(dir.Read("A.RUL"), kMended);
  } else {
    EXPECT_EQ(result.code, kDosAccessDenied);
    EXPECT_EQ(result.remark, kChangedDuringRunRemark);
    EXPECT_EQ(dir.Read("A.RUL"), c.after);
    EXPECT_EQ(ExactMtime(dir.At("A.RUL")), c.afterTime);
  }
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"A.RUL"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WindowsRewriteRaceTest,
    ::testing::Values(
        RewriteCase{"NothingChanged", [](const TempDir&) {}, true, "", {}},
        RewriteCase{"SameSizeSameTime",
                    [](const TempDir& dir) {
                      WriteInPlace(dir.At("A.RUL"), 0, "Area: ger.b\r\nRule 2.\r\n", true,
                                   kReadTime);
                    },
                    false, "Area: ger.b\r\nRule 2.\r\n", kReadTime},
        RewriteCase{
            "FirstByteOnly",
            [](const TempDir& dir) { WriteInPlace(dir.At("A.RUL"), 0, "a", false, kReadTime); },
            false, "area: ger.a\r\nRule 1.\r\n", kReadTime},
        RewriteCase{"LastByteOnly",
                    [](const TempDir& dir) {
                      WriteInPlace(dir.At("A.RUL"), static_cast<long long>(kAsRead.size()) - 1, "!",
                                   false, kReadTime);
                    },
                    false, "Area: ger.a\r\nRule 1.\r!", kReadTime},
        RewriteCase{"OneByteMoreSameTime",
                    [](const TempDir& dir) {
                      WriteInPlace(dir.At("A.RUL"), static_cast<long long>(kAsRead.size()), "x",
                                   false, kReadTime);
                    },
                    false, kAsRead + "x", kReadTime},
        RewriteCase{
            "SameBytesTimeMovedBy100Ns",
            [](const TempDir& dir) {
              WriteInPlace(dir.At("A.RUL"), 0, "A", false, FileTime{kReadTime.seconds, 100});
            },
            false, kAsRead, FileTime{kReadTime.seconds, 100}},
        // The same bytes written again, and the same time: no change.
        RewriteCase{
            "SameBytesWrittenAgain",
            [](const TempDir& dir) { WriteInPlace(dir.At("A.RUL"), 0, kAsRead, true, kReadTime); },
            true,
            "",
            {}},
        // Another file (another file index) with the very text and time,
        // moved into its place: no change either.
        RewriteCase{"SameBytesAnotherFile",
                    [](const TempDir& dir) {
                      dir.Write("COPY.TMP", kAsRead);
                      ASSERT_TRUE(testing::SetExactMtime(dir.At("COPY.TMP"), kReadTime));
                      ASSERT_TRUE(MoveFileExW(WideOf(dir.At("COPY.TMP")).c_str(),
                                              WideOf(dir.At("A.RUL")).c_str(),
                                              MOVEFILE_REPLACE_EXISTING));
                    },
                    true,
                    "",
                    {}},
        RewriteCase{"AnotherFileOneByteApart",
                    [](const TempDir& dir) {
                      dir.Write("COPY.TMP", "Area: ger.a\r\nRule 7.\r\n");
                      ASSERT_TRUE(testing::SetExactMtime(dir.At("COPY.TMP"), kReadTime));
                      ASSERT_TRUE(MoveFileExW(WideOf(dir.At("COPY.TMP")).c_str(),
                                              WideOf(dir.At("A.RUL")).c_str(),
                                              MOVEFILE_REPLACE_EXISTING));
                    },
                    false, "Area: ger.a\r\nRule 7.\r\n", kReadTime}),
    [](const ::testing::TestParamInfo<RewriteCase>& param) { return param.param.name; });

// The identity of the file matters no more than that: the new file that a
// replacement made keeps the text it was given, so a second replacement of
// it in the same run (a mended text, then a header from the area list)
// compares with that text, too.
TEST(WindowsRewriteRaceTest, ASecondReplacementComparesWithTheFirstOnesText) {
  TempDir dir;
  dir.Write("A.RUL", kAsRead);
  Platform& p = SystemPlatform();
  std::shared_ptr<const FileOrigin> origin = ReadForRewrite(p, dir.At("A.RUL"));
  ASSERT_NE(origin, nullptr);
  ASSERT_TRUE(p.ReplaceFile(dir.At("A.RUL"), kMended, &kReadTime, &origin).ok());
  ASSERT_EQ(ExactMtime(dir.At("A.RUL")), kReadTime);

  WriteInPlace(dir.At("A.RUL"), 14, "ger.b", false, kReadTime);
  const IoResult second =
      p.ReplaceFile(dir.At("A.RUL"), "Area        : GER.A\r\nlost\r\n", &kReadTime, &origin);
  EXPECT_EQ(second.code, kDosAccessDenied);
  EXPECT_EQ(second.remark, kChangedDuringRunRemark);
  EXPECT_EQ(dir.Read("A.RUL"), "Area        : ger.b\r\nRule 1.\r\n");
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"A.RUL"});
}

// Another program holds the file open from after its read until after its
// replacement was tried. No rename replaces a file that is open, so the file
// stays whatever the holder does; one that holds it for writing (or keeps
// others from reading it) makes it in use by another program (32). A reader
// that keeps the file from being deleted leaves the move's own failure (5
// where the system says so) with the same remark, so the log tells it from a
// read-only file; a reader that shares everything leaves the move's failure
// alone.
enum class Held { InUse, MovesCodeInUse, MovesCodeAlone };

struct HolderCase {
  const char* name;
  DWORD access;
  DWORD share;
  Held held;
};

void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsHeldFileTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(WindowsHeldFileTest, IsNeverReplacedAndTheLogCanTellWhy) {
  const HolderCase& c = GetParam();
  TempDir dir;
  dir.Write("A.RUL", kAsRead);
  const FileTime before = ExactMtime(dir.At("A.RUL"));
  Platform& p = SystemPlatform();
  std::shared_ptr<const FileOrigin> origin = ReadForRewrite(p, dir.At("A.RUL"));
  ASSERT_NE(origin, nullptr);

  const HANDLE held = CreateFileW(WideOf(dir.At("A.RUL")).c_str(), c.access, c.share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ReplaceResult result = p.ReplaceFile(dir.At("A.RUL"), kMended, &before, &origin);
  CloseHandle(held);

  if (c.held == Held::InUse) {
    EXPECT_EQ(result.code, kDosSharingViolation);
  } else {
    EXPECT_TRUE(result.code == ERROR_ACCESS_DENIED || result.code == ERROR_SHARING_VIOLATION)
        << result.code;
  }
  EXPECT_EQ(result.remark, c.held == Held::MovesCodeAlone ? "" : kInUseRemark);
  EXPECT_EQ(dir.Read("A.RUL"), kAsRead);
  EXPECT_EQ(ExactMtime(dir.At("A.RUL")), before);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"A.RUL"});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WindowsHeldFileTest,
    ::testing::Values(
        // As a C program's fopen(..., "r+") or "a" holds it.
        HolderCase{"Writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, Held::InUse},
        HolderCase{"WriterSharingAll", GENERIC_WRITE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Held::InUse},
        HolderCase{"Appender", FILE_APPEND_DATA, FILE_SHARE_READ, Held::InUse},
        // A program that locks the file against every other.
        HolderCase{"ExclusiveReader", GENERIC_READ, 0, Held::InUse},
        // As a C program's fopen(..., "r") holds it, and a reader that lets
        // no writer on: neither shares the file's deletion.
        HolderCase{"ReaderSharingReadAndWrite", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                   Held::MovesCodeInUse},
        HolderCase{"ReaderSharingRead", GENERIC_READ, FILE_SHARE_READ, Held::MovesCodeInUse},
        HolderCase{"ReaderSharingReadAndDelete", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                   Held::MovesCodeAlone},
        HolderCase{"ReaderSharingAll", GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Held::MovesCodeAlone}),
    [](const ::testing::TestParamInfo<HolderCase>& param) { return param.param.name; });

// An unpacker creates the file anew (empty) and writes its text a moment
// later: the run that reads the empty file in between, and would put a
// header in front of nothing, leaves it to the unpacker, whose text then
// stands whole under its name.
TEST(WindowsHeldFileTest, AnUnpackerThatWritesLaterKeepsItsText) {
  TempDir dir;
  dir.Write("NEW.RUL", "an older text\r\n");
  const HANDLE unpacker =
      CreateFileW(WideOf(dir.At("NEW.RUL")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(unpacker, INVALID_HANDLE_VALUE);
  Platform& p = SystemPlatform();
  std::shared_ptr<const FileOrigin> origin = ReadForRewrite(p, dir.At("NEW.RUL"));
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->size, 0u);

  const FileTime readTime = origin->mtime;
  const IoResult result =
      p.ReplaceFile(dir.At("NEW.RUL"), "Area        : GER.NEW\r\n", &readTime, &origin);
  const std::string text = "The unpacker's rules.\r\n";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(unpacker, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(unpacker);

  EXPECT_EQ(result.code, kDosSharingViolation);
  EXPECT_EQ(result.remark, kInUseRemark);
  EXPECT_EQ(dir.Read("NEW.RUL"), text);
  EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"NEW.RUL"});
}

}  // namespace
}  // namespace tagmend
