// A log entry is written whole or not at all, on Windows (under Wine on a
// Linux host): a write that a full disk or a quota takes only in part is cut
// back to where the entry began, as long as nothing of another writer
// follows it, and is the log's failure. The writes are the system's, but for
// the one the test makes fail (Wine shows no full disk of its own).
#include "support/windows_api.h"
// <windows.h> maps ReplaceFile to ReplaceFileA/W; here it is the Platform call.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "platform/platform.h"
#include "platform/platform_windows.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::kLogHead;
using testing::kTestClock;
using testing::LogCall;
using testing::LogCheck;
using testing::LogIndexSupport;
using testing::LogReadConfig;
using testing::TempDir;
using testing::WideOf;
namespace words = testing::words;

// Appends `bytes` to the file at `path` through a handle of its own, as
// another run sharing the log does.
void AppendAsAnotherWriter(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(WideOf(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

// One write as the file system answers it: it takes `take` bytes of what it
// is asked (all of them when negative) through the system's own write, then
// reports `error` (0: success).
struct Answer {
  long take;
  unsigned long error;
};

// The writes answer as scripted, one answer each, and the system's way once
// the script is done. `between` runs before the second answer.
class ScriptedAppend : public WindowsAppendCall {
 public:
  ScriptedAppend(std::vector<Answer> script, std::function<void()> between)
      : script_(std::move(script)), between_(std::move(between)) {}
  unsigned long Write(void* file, const char* bytes, unsigned long size,
                      unsigned long* written) override {
    if (calls_ == 1 && between_) between_();
    if (calls_ >= script_.size()) return WindowsAppendCall::Write(file, bytes, size, written);
    const Answer answer = script_[calls_++];
    *written = 0;
    const unsigned long take =
        answer.take < 0 ? size
                        : std::min<unsigned long>(size, static_cast<unsigned long>(answer.take));
    if (take > 0 && WindowsAppendCall::Write(file, bytes, take, written) != 0) return 31;
    return answer.error;
  }

 private:
  std::vector<Answer> script_;
  std::function<void()> between_;
  size_t calls_ = 0;
};

// ERROR_DISK_QUOTA_EXCEEDED, which the MinGW headers lack.
constexpr unsigned long kDiskQuotaExceeded = 1295;

const std::string kEarlier = "an entry of an earlier run\r\n";
const std::string kEntry = "+ 14:03:27  Check : A.RUL  UCase for FE Modified \r\n";
const std::string kOther = "an entry of another run\r\n";

struct CutCase {
  const char* name;
  std::vector<Answer> script;
  bool otherWriter;   // another run appends after the first write
  int code;           // the failure
  std::string after;  // the log afterwards
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsLogEntryTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(WindowsLogEntryTest, IsWrittenWholeOrNotAtAll) {
  const CutCase& c = GetParam();
  TempDir dir;
  dir.Write("TAGMEND.LOG", kEarlier);
  const std::string log = dir.At("TAGMEND.LOG");
  std::function<void()> between;
  if (c.otherWriter) between = [&log] { AppendAsAnotherWriter(log, kOther); };
  std::unique_ptr<Platform> platform =
      MakeWindowsPlatform(std::make_unique<WindowsMoveCall>(), nullptr, nullptr,
                          std::make_unique<ScriptedAppend>(c.script, between));
  std::unique_ptr<AppendFile> file;
  ASSERT_TRUE(platform->OpenAppend(log, &file).ok());

  const IoResult result = file->Append(kEntry);
  EXPECT_EQ(result.code, c.code);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), c.after);

  // What follows begins on a line of its own.
  if (!c.otherWriter) {
    ASSERT_TRUE(file->Append("next\r\n").ok());
    EXPECT_EQ(dir.Read("TAGMEND.LOG"), c.after + "next\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WindowsLogEntryTest,
    ::testing::Values(
        // The first write takes a part and says so; the next finds the disk full.
        CutCase{"APartThenAFullDisk",
                {{12, 0}, {0, ERROR_DISK_FULL}},
                false,
                ERROR_DISK_FULL,
                kEarlier},
        // The write takes a part and fails (a quota met in the middle).
        CutCase{
            "APartAndAFailure", {{30, kDiskQuotaExceeded}}, false, kDiskQuotaExceeded, kEarlier},
        // Two parts, then nothing more.
        CutCase{"TwoPartsThenAFullDisk",
                {{5, 0}, {7, 0}, {0, ERROR_DISK_FULL}},
                false,
                ERROR_DISK_FULL,
                kEarlier},
        // A write that takes nothing and says nothing: no room.
        CutCase{"NothingTaken", {{0, 0}}, false, ERROR_HANDLE_DISK_FULL, kEarlier},
        CutCase{"RefusedWhole", {{0, ERROR_DISK_FULL}}, false, ERROR_DISK_FULL, kEarlier},
        // Another run's entry follows the part: nothing of it is cut, and the
        // part stays before it.
        CutCase{"AnotherWritersEntryFollows",
                {{12, 0}, {0, ERROR_DISK_FULL}},
                true,
                ERROR_DISK_FULL,
                kEarlier + kEntry.substr(0, 12) + kOther}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return param.param.name; });

// Fails the write of the log line that holds `marker`, having taken
// `take` bytes of it, and every write after it: a disk that is full.
class FullDiskAt : public WindowsAppendCall {
 public:
  FullDiskAt(std::string marker, unsigned long take) : marker_(std::move(marker)), take_(take) {}
  unsigned long Write(void* file, const char* bytes, unsigned long size,
                      unsigned long* written) override {
    *written = 0;
    if (!full_ && std::string(bytes, size).find(marker_) == std::string::npos) {
      return WindowsAppendCall::Write(file, bytes, size, written);
    }
    const bool first = !full_;
    full_ = true;
    if (first && WindowsAppendCall::Write(file, bytes, std::min(size, take_), written) != 0) {
      return 31;
    }
    return ERROR_DISK_FULL;
  }

 private:
  std::string marker_;
  unsigned long take_;
  bool full_ = false;
};

// The whole program on the Windows platform whose log meets a full disk in
// the middle of an entry: the log keeps whole lines only, the run says on
// standard error that it cannot write the log, goes on without it and ends
// with 1; the rules files and the index are written as without the fault.
TEST(WindowsLogEntryTest, ARunWhoseLogMeetsAFullDiskKeepsWholeLinesAndEndsWithOne) {
  TempDir dir;
  testing::MakeSystem(dir, {{"A.RUL", "Area: ger.a\r\nRule 1.\r\n"},
                            {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
                            {"C.RUL", "Area: ger.c\r\nRule C.\r\n"}});
  dir.Write("TAGMEND.LOG", kEarlier);
  std::unique_ptr<Platform> system =
      MakeWindowsPlatform(std::make_unique<WindowsMoveCall>(), nullptr, nullptr,
                          std::make_unique<FullDiskAt>("Check : B.RUL", 20));
  // The Windows platform's locale; a FILE run that is no terminal's.
  testing::TestPlatform platform(*system);
  platform.arguments = {"FILE"};
  platform.utf8 = system->LocaleIsUtf8();
  int status = -1;
  {
    testing::ScopedCurrentDir cwd(dir.path());
    status = RunProgram(platform);
  }

  EXPECT_EQ(status, 1);
  EXPECT_EQ(platform.errors.rfind("tagmend: cannot write TAGMEND.LOG: ", 0), 0u) << platform.errors;
  EXPECT_EQ(std::count(platform.errors.begin(), platform.errors.end(), '\n'), 1);
  EXPECT_NE(platform.errors.size(), std::string("tagmend: cannot write TAGMEND.LOG: \n").size());
  EXPECT_EQ(dir.Read("TAGMEND.LOG"),
            kEarlier + kLogHead + LogCall("FILE", kTestClock) + LogReadConfig(kTestClock) +
                LogIndexSupport(kTestClock) +
                LogCheck("A.RUL", words::kUCase + words::kModified, kTestClock));
  EXPECT_NE(platform.screen.find("Check : C.RUL             UCase for FE Modified \n"),
            std::string::npos)
      << platform.screen;
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(dir.Read("rules/C.RUL"), "Area        : GER.C\r\nRule C.\r\n");
  EXPECT_NE(dir.Read("fe/RULELIST.FE"), "");
}

}  // namespace
}  // namespace tagmend
