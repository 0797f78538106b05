// What the Windows program does beyond the POSIX one, run as a sysop runs it
// (under Wine on a Linux host): hidden and system files out of service,
// files that other programs hold open, and the program's version resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"
#include "support/windows_api.h"

namespace tagmend::testing {
namespace {

DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(WideOf(path).c_str());
}

// Sets attributes on top of what the file has.
void AddAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(WideOf(path).c_str(), AttributesOf(path) | attributes)) << path;
}

// One run's index, as (area tag, file name) pairs.
std::vector<std::pair<std::string, std::string>> IndexEntries(const TempDir& dir) {
  return DecodeRulesIndex(dir.Read("fe/RULELIST.FE")).entries;
}

// A rules file that needs mending, and one that needs none.
const std::map<std::string, std::string> kRules = {
    {"A.RUL", "Area: ger.a\r\nRule 1.\r\n"},
    {"B.RUL", "Area        : GER.B\r\nRule B.\r\n"},
};

// A FILE run over kRules: A.RUL mended, B.RUL as it was.
const std::string kMendedScreen =
    kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
    ScreenCheck("A.RUL", words::kUCase + words::kModified) + ScreenCheck("B.RUL", words::kOk) +
    ScreenWrite(2) + ScreenReport(1, 1, 0, 0);

TEST(WindowsEndToEnd, HiddenAndSystemRulesFilesArePassedOverInSilence) {
  TempDir dir;
  std::map<std::string, std::string> rules = kRules;
  rules["HIDDEN.RUL"] = "Area: ger.h\r\n";
  rules["SYSTEM.RUL"] = "Area: ger.s\r\n";
  rules["BOTH.RUL"] = "Area: ger.hs\r\n";
  MakeSystem(dir, rules);
  AddAttributes(dir.At("rules/HIDDEN.RUL"), FILE_ATTRIBUTE_HIDDEN);
  AddAttributes(dir.At("rules/SYSTEM.RUL"), FILE_ATTRIBUTE_SYSTEM);
  AddAttributes(dir.At("rules/BOTH.RUL"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kMendedScreen);
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(IndexEntries(dir), (std::vector<std::pair<std::string, std::string>>{
                                   {"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  const std::string log = dir.Read("TAGMEND.LOG");
  EXPECT_EQ(log.find("HIDDEN"), std::string::npos) << log;
  EXPECT_EQ(log.find("SYSTEM"), std::string::npos) << log;
}

// The program's own bytes of the banner, as a file or a pipe gets them where
// the OEM code page is 437 (Wine's, and the U.S. one).
const std::string kRawBanner =
    "\r\n"
    "TAGMEND - FastEcho kompatible Rules, v0.40        Utility f\x81r FastEcho\r\n"
    "Written by the TAGMEND authors for FidoNet systems running FastEcho.\r\n"
    "Copyright (c) 2026 the TAGMEND authors. All rights reserved.\r\n"
    "\r\n";

TEST(WindowsEndToEnd, RedirectedOutputIsInTheOemCodePageWithCrLf) {
  if (GetOEMCP() != 437) GTEST_SKIP() << "the OEM code page is " << GetOEMCP() << ", not 437";
  TempDir dir;
  MakeSystem(dir, kRules);
  // An unknown line with CP437 graphics and control bytes: the graphics come
  // as they are, a control byte never reaches the file as one.
  dir.Write("TAGMEND.CFG", kSystemConfig + "x\xB0\xDB\x1B[2J\x07y\r\n");

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.rawOut, kRawBanner +
                            "\xFE Mode  : FILE\r\n"
                            "\xFE Read  : TAGMEND.CFG\r\n"
                            "\xFE Error : unknown line -> x\xB0\xDB?[2J?y\r\n"
                            "\xFE Info  : RULELIST.FE Support\r\n"
                            "\xFE Check : A.RUL             UCase for FE Modified \r\n"
                            "\xFE Check : B.RUL             Ok\r\n"
                            "\xFE Write : RULELIST.FE       2 Rules\r\n"
                            "\xFE Report: Ok                1 \r\n"
                            "          Changed           1 \r\n"
                            "          Auto-Created      0 \r\n"
                            "          Skipped           0 \r\n");
}

void WriteWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadWide(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0)
    bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// A rules folder with an umlaut in its name (R\u00dcLES), configured as
// Notepad saves it (UTF-8 with a byte order mark) or as a DOS editor does
// (CP437). UTF-8 without the mark is CP437 too, and so names another folder.
struct EncodingCase {
  const char* name;
  std::string config;
  bool found;
};

class WindowsConfigurationEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(WindowsConfigurationEncodingTest, ReadsUtf8WithAByteOrderMarkAndCp437Otherwise) {
  TempDir dir;
  const std::wstring rules = WideOf(dir.path()) + L"\\R\u00dcLES";
  ASSERT_TRUE(CreateDirectoryW(rules.c_str(), nullptr));
  for (const auto& [name, bytes] : kRules) WriteWide(rules + L"\\" + WideOf(name), bytes);
  dir.MakeDir("fe");
  dir.Write("fe/RULELIST.FE", "");
  dir.Write("TAGMEND.CFG", GetParam().config);

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  if (GetParam().found) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, kMendedScreen);
    EXPECT_EQ(ReadWide(rules + L"\\A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  } else {
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(ScreenError(words::IoError(3, "R??LES\\"))), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadWide(rules + L"\\A.RUL"), kRules.at("A.RUL"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WindowsConfigurationEncodingTest,
    ::testing::Values(EncodingCase{"Utf8WithByteOrderMark",
                                   "\xEF\xBB\xBFRulesPath R\xC3\x9CLES\\\r\nFEPath   fe\\\r\n",
                                   true},
                      EncodingCase{"Cp437", "RulesPath R\x9ALES\\\r\nFEPath   fe\\\r\n", true},
                      EncodingCase{"Utf8WithoutByteOrderMark",
                                   "RulesPath R\xC3\x9CLES\\\r\nFEPath   fe\\\r\n", false}),
    [](const ::testing::TestParamInfo<EncodingCase>& param) { return param.param.name; });

// A system whose folders have Cyrillic names (CP437 has no Cyrillic
// letter), in a configuration saved as UTF-8 with its byte order mark or
// as UTF-16: the paths reach the system as the characters they are, and
// what the screen and the log show of them is CP437, '?' for each letter.
struct UnicodeFolderCase {
  const char* name;
  std::string (*config)(const std::u16string& text);
};

class WindowsUnicodeFolderTest : public ::testing::TestWithParam<UnicodeFolderCase> {};

std::string AsUtf8(const std::u16string& text) {
  std::string out = "\xEF\xBB\xBF";
  const std::wstring wide(text.begin(), text.end());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size,
                      nullptr, nullptr);
  return out + utf8;
}
std::string AsUtf16LittleEndian(const std::u16string& text) {
  return Utf16(text, false);
}
std::string AsUtf16BigEndian(const std::u16string& text) {
  return Utf16(text, true);
}

TEST_P(WindowsUnicodeFolderTest, PathsReachTheSystemAsTheirCharacters) {
  TempDir dir;
  const std::wstring fido = WideOf(dir.path()) + L"\\\u0424\u0438\u0434\u043e";  // "Fido"
  ASSERT_TRUE(CreateDirectoryW(fido.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((fido + L"\\RULES").c_str(), nullptr));
  for (const auto& [name, bytes] : kRules) WriteWide(fido + L"\\RULES\\" + WideOf(name), bytes);
  WriteWide(fido + L"\\RULELIST.FE", "");
  dir.Write("TAGMEND.CFG", GetParam().config(u"RulesPath \u0424\u0438\u0434\u043e\\RULES\\\r\n"
                                             u"FEPath   \u0424\u0438\u0434\u043e\\\r\n"));

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kMendedScreen);
  EXPECT_EQ(ReadWide(fido + L"\\RULES\\A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(
      DecodeRulesIndex(ReadWide(fido + L"\\RULELIST.FE")).entries,
      (std::vector<std::pair<std::string, std::string>>{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));

  // A folder that is not there: named with one '?' for each letter.
  dir.Write("TAGMEND.CFG", GetParam().config(u"RulesPath \u0424\u0438\u0434\u043e\\MISSING\\\r\n"
                                             u"FEPath   \u0424\u0438\u0434\u043e\\\r\n"));
  const ProgramRun missing = RunTagmend(dir.path(), {"INDEX"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.rawOut.find("\xFE Error : File I/O-Error: 3 -> ????\\MISSING\\\r\n"),
            std::string::npos)
      << missing.out;
  EXPECT_NE(dir.Read("TAGMEND.LOG").find("  Error : File I/O-Error: 3 -> ????\\MISSING\\\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WindowsUnicodeFolderTest,
    ::testing::Values(UnicodeFolderCase{"Utf8WithByteOrderMark", AsUtf8},
                      UnicodeFolderCase{"Utf16LittleEndian", AsUtf16LittleEndian},
                      UnicodeFolderCase{"Utf16BigEndian", AsUtf16BigEndian}),
    [](const ::testing::TestParamInfo<UnicodeFolderCase>& param) { return param.param.name; });

// Removes files by their full \\?\ paths when it goes, before the TempDir
// that holds them (whose removal would take NUL.RUL for the device).
struct RemovedByFullPath {
  std::vector<std::wstring> paths;
  ~RemovedByFullPath() {
    for (const std::wstring& path : paths) DeleteFileW(path.c_str());
  }
};

// Rules files whose names are DOS devices (made by Samba or from Linux) are
// the files they are, and a system deeper than 260 characters works: every
// path reaches the system in its full \\?\ form.
TEST(WindowsEndToEnd, DeviceNamesAreFilesAndLongPathsWork) {
  TempDir dir;
  std::string deep = dir.path();
  for (const char* part :
       {"FidoNet system of the sysop", "FastEcho with its rules folder",
        "one of several echo area groups", "kept on this drive for years and years",
        "below the folder of the user who runs the tosser", "and its nightly maintenance"}) {
    deep += "\\";
    deep += part;
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + WideOf(deep)).c_str(), nullptr)) << deep;
  }
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + WideOf(deep) + L"\\rules").c_str(), nullptr));
  ASSERT_GT(deep.size() + std::string("\\rules\\COM1.RUL").size(), 260u);
  const std::wstring rules = L"\\\\?\\" + WideOf(deep) + L"\\rules\\";
  const std::vector<std::string> devices = {"NUL.RUL", "CON.RUL", "COM1.RUL",
                                            "AUX.RUL", "PRN.RUL", "LPT1.RUL"};
  RemovedByFullPath removed;
  for (const std::string& name : devices) {
    WriteWide(rules + WideOf(name),
              "Area: ger." + name.substr(0, name.find('.')) + "\r\nRule.\r\n");
    removed.paths.push_back(rules + WideOf(name));
  }
  const std::wstring index = L"\\\\?\\" + WideOf(deep) + L"\\RULELIST.FE";
  WriteWide(index, "");
  removed.paths.push_back(index);
  dir.Write("TAGMEND.CFG", "RulesPath " + deep + "\\rules\\\r\nFEPath   " + deep + "\\\r\n");

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  for (const std::string& name : devices) {
    const std::string tag = "GER." + name.substr(0, name.find('.'));
    EXPECT_EQ(ReadWide(rules + WideOf(name)), "Area        : " + tag + "\r\nRule.\r\n") << name;
    EXPECT_NE(run.out.find(ScreenCheck(name, words::kUCase + words::kModified)), std::string::npos)
        << run.out;
  }
  const auto entries = DecodeRulesIndex(ReadWide(index)).entries;
  EXPECT_EQ(entries.size(), devices.size());
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(std::string("GER.NUL"), std::string("NUL.RUL"))),
            entries.end());
  // No temporary file is left, and nothing else came into the folder.
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((rules + L"*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  size_t names = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    ++names;
    EXPECT_NE(name.compare(0, 9, L".tagmend-"), 0);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  EXPECT_EQ(names, devices.size());
}

// A rules file that is a link to another one: both names are one file,
// which is mended once and then found in form; neither is "changed during
// the run" (the listing tells that the two names are one file).
TEST(WindowsEndToEnd, ALinkToAnotherRulesFileIsThatFile) {
  TempDir dir;
  MakeSystem(dir, {{"Z.RUL", "Area: ger.z\r\nRule Z.\r\n"}});
  std::string why;
  const RemovedAtEnd link(dir.At("rules/B.RUL"));
  if (!MakeFileLink(dir.At("rules/B.RUL"), "Z.RUL", &why)) GTEST_SKIP() << why;

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(dir.Read("rules/Z.RUL"), "Area        : GER.Z\r\nRule Z.\r\n");
  EXPECT_EQ(dir.Read("rules/B.RUL"), "Area        : GER.Z\r\nRule Z.\r\n");
  const std::string log = dir.Read("TAGMEND.LOG");
  EXPECT_EQ(log.find("changed during the run"), std::string::npos) << log;
  // The first of the two names met is mended, the second then in form.
  EXPECT_NE(run.out.find("             UCase for FE Modified \n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("             Ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("? Report: Ok                1 \n          Changed           1 \n"),
            std::string::npos)
      << run.out;
  // Still one file under two names.
  const auto identity = [&dir](const std::string& name) {
    const HANDLE file = CreateFileW(WideOf(dir.At(name)).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return std::make_pair(info.nFileIndexHigh, info.nFileIndexLow);
  };
  EXPECT_EQ(identity("rules/B.RUL"), identity("rules/Z.RUL"));
}

// A file of 2006-11-01 12:00 UTC, in the time zone of Los Angeles: the
// rule of 2006 ended summer time on 29 October (04:00 PST); today's rule
// would still have it (05:00 PDT). Wine takes its time zone from TZ in the
// host's environment of its first process (a program it starts inherits
// that, not TZ of the Windows environment), and keeps the rules of each
// year as Windows does: the test windows_time_zone_of_the_files_year runs
// this one with TZ set.
TEST(WindowsEndToEnd, AnOldFileTakesTheDaylightSavingRuleOfItsYear) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  GetDynamicTimeZoneInformation(&zone);
  if (std::wstring(zone.TimeZoneKeyName) != L"Pacific Standard Time") {
    GTEST_SKIP() << "runs in the time zone of Los Angeles (TZ=America/Los_Angeles for Wine)";
  }
  TempDir dir;
  MakeSystem(dir, {{"OLD.RUL", "Area        : GER.OLD\r\n"}});
  ASSERT_TRUE(SetExactMtime(dir.At("rules/OLD.RUL"), FileTime{1162382400, 0}));

  const ProgramRun run = RunTagmend(dir.path(), {"INDEX", "-F"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fe/RULELIST.FE"));
  EXPECT_EQ(index.date, (26 << 9) | (11 << 5) | 1);  // 2006-11-01
  EXPECT_EQ(index.time, 4 << 11);                    // 04:00:00
}

// "C:" names the current folder of drive C:, as cmd has it, in both keys.
TEST(WindowsEndToEnd, ADriveAloneNamesItsCurrentFolder) {
  TempDir dir;
  const std::string drive = dir.path().substr(0, 2);
  ASSERT_EQ(drive[1], ':') << dir.path();
  MakeSystem(dir, kRules);
  for (const auto& [name, bytes] : kRules) dir.Write(name, bytes);
  dir.Write("RULELIST.FE", "");
  const std::string stale = ".tagmend-4294967292-0badf00d";  // a process that never runs
  dir.Write(stale, "left by a killed run");
  dir.Write("TAGMEND.CFG", "RulesPath " + drive + "\r\nFEPath   " + drive + "\r\n");

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kMendedScreen);
  EXPECT_EQ(dir.Read("A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(
      DecodeRulesIndex(dir.Read("RULELIST.FE")).entries,
      (std::vector<std::pair<std::string, std::string>>{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  EXPECT_FALSE(dir.Exists(stale));
  EXPECT_NE(
      dir.Read("TAGMEND.LOG").find("Info  : stale temporary file removed -> " + drive + stale),
      std::string::npos);
}

// From a folder on another drive: "C:fe/" is the folder fe in the current
// folder of drive C:, which the per-drive variable "=C:" of the process
// names, as cmd keeps it.
TEST(WindowsEndToEnd, ADriveRelativePathOnAnotherDriveUsesThatDrivesCurrentFolder) {
  TempDir fe;
  const std::string drive = fe.path().substr(0, 2);
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error || here.string().compare(0, 2, drive) == 0 || here.string()[1] != ':') {
    GTEST_SKIP() << "needs the tests' current folder on another drive than " << fe.path();
  }
  // The system's folder on the tests' drive, removed at the end.
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } system{here / ("tagmend-drive-test-" + std::to_string(GetCurrentProcessId()))};
  std::filesystem::create_directories(system.path / "rules");
  for (const auto& [name, bytes] : kRules)
    WriteWholeFile((system.path / "rules" / name).string(), bytes);
  WriteWholeFile((system.path / "TAGMEND.CFG").string(),
                 "RulesPath rules/\r\nFEPath   " + drive + "fe/\r\n");
  fe.MakeDir("fe");
  fe.Write("fe/RULELIST.FE", "");

  const ProgramRun run = RunTagmend(system.path.string(), {"FILE"}, {{"=" + drive, fe.path()}});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kMendedScreen);
  EXPECT_EQ(
      DecodeRulesIndex(fe.Read("fe/RULELIST.FE")).entries,
      (std::vector<std::pair<std::string, std::string>>{{"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  EXPECT_FALSE(std::filesystem::exists(system.path / "fe"));
}

// Before its first file a preview shows where it looks as the system makes
// the paths full: "C:rules/" is the folder rules in the current folder of
// drive C:, "fe/..\fe/" the folder fe (the ".." taken out, every "/" a
// "\"), and the area list has the spelling it has in its folder. The index
// is missing; the area list makes it, so it is a new file there.
TEST(WindowsEndToEnd, APreviewShowsWhereItLooksAsTheSystemMakesThePathsFull) {
  TempDir dir;
  const std::string drive = dir.path().substr(0, 2);
  ASSERT_EQ(drive[1], ':') << dir.path();
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  dir.Write("rules/B.RUL", kRules.at("B.RUL"));
  dir.Write("rules/fidoger.bbs", "B.RUL        GER.B - the b area\r\n");
  dir.Write("TAGMEND.CFG", "RulesPath " + drive + "rules/\r\nFEPath   fe/..\\fe/\r\n");
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "-D"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                         ScreenError(words::NotFound("RULELIST.FE")) +
                         ScreenLooksAt("Rules-Files", FullPathIn(dir.path(), "rules/*.RUL")) +
                         ScreenLooksAt("FIDOGER.BBS", FullPathIn(dir.path(), "rules/fidoger.bbs")) +
                         ScreenLooksAt("RULELIST.FE", FullPathIn(dir.path(), "fe/RULELIST.FE"),
                                       words::kNewFile) +
                         ScreenCheck("B.RUL", words::kOk) + ScreenReport(1, 0, 0, 0) +
                         ScreenInfo(words::kNothingWritten));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
}

// Another program holds a file open: an editor, a virus scanner, a backup,
// FastEcho itself. Without any sharing (error 32, a sharing violation) the
// file cannot be read; shared for reading only, it can be read but not
// replaced (the system says 5 or 32). Either is a failure of that file like
// any other: the file stays as it is, keeps its area in the index, the run
// goes on, and it ends with 1.
struct LockCase {
  const char* name;
  std::string file;  // relative path, held by the test
  DWORD share;       // what the holder lets others do
  std::vector<std::string> args;
  std::string before;  // the screen line: this, the code, then `after`
  std::string after;
  std::vector<int> codes;  // the codes the system may give
};

class WindowsLockedFileTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(WindowsLockedFileTest, IsAFailureOfThatFileAndTheRunGoesOn) {
  const LockCase& c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> rules = kRules;
  rules["NOHEAD.RUL"] = "A rules file without a header.\r\n";
  MakeSystem(dir, rules);
  dir.Write("rules/FIDOGER.BBS", "NOHEAD.RUL   GER.NOHEAD - An area without a header\r\n");
  ASSERT_EQ(RunTagmend(dir.path(), {"INDEX", "-F"}).exitStatus, 0);
  const auto before = Snapshot(dir.path());

  const HANDLE held = CreateFileW(WideOf(dir.At(c.file)).c_str(), GENERIC_READ, c.share, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.file;
  const ProgramRun run = RunTagmend(dir.path(), c.args);
  CloseHandle(held);

  EXPECT_EQ(run.exitStatus, 1);
  bool shown = false;
  for (const int code : c.codes) {
    shown = shown || run.out.find(c.before + std::to_string(code) + c.after) != std::string::npos;
  }
  EXPECT_TRUE(shown) << c.before << "..." << c.after << " not in:\n" << run.out;
  const auto after = Snapshot(dir.path());
  ASSERT_NE(after.count(c.file), 0u);
  EXPECT_TRUE(after.at(c.file) == before.at(c.file)) << c.file << " changed";
  for (const auto& [path, state] : after) {
    EXPECT_NE(path.find(".tagmend-"), 0u) << path;
    EXPECT_EQ(path.find("/.tagmend-"), std::string::npos) << path;
  }
  // No area drops out of the index: an unread file keeps the tag it had there.
  const auto entries = IndexEntries(dir);
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(std::string("GER.A"), std::string("A.RUL"))),
            entries.end());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WindowsLockedFileTest,
    ::testing::Values(LockCase{"RulesFileInAFileRun",
                               "rules/A.RUL",
                               0,
                               {"FILE"},
                               "? Check : A.RUL             File I/O-Error: ",
                               " \n",
                               {32}},
                      LockCase{"RulesFileInAnIndexRun",
                               "rules/A.RUL",
                               0,
                               {"INDEX"},
                               "? Error : File I/O-Error: ",
                               " -> A.RUL\n",
                               {32}},
                      LockCase{"Configuration",
                               "TAGMEND.CFG",
                               0,
                               {"FILE"},
                               "? Error : File I/O-Error: ",
                               " -> TAGMEND.CFG\n",
                               {32}},
                      LockCase{"AreaList",
                               "rules/FIDOGER.BBS",
                               0,
                               {"FILE"},
                               "? Check : NOHEAD.RUL        File I/O-Error: ",
                               " \n",
                               {32}},
                      LockCase{"RulesFileReadOnlyShared",
                               "rules/A.RUL",
                               FILE_SHARE_READ,
                               {"FILE"},
                               "? Check : A.RUL             UCase for FE File I/O-Error: ",
                               " \n",
                               {5, 32}},
                      LockCase{"IndexReadOnlyShared",
                               "fe/RULELIST.FE",
                               FILE_SHARE_READ,
                               {"INDEX", "-F"},
                               "? Error : File I/O-Error: ",
                               " -> RULELIST.FE\n",
                               {5, 32}}),
    [](const ::testing::TestParamInfo<LockCase>& param) { return param.param.name; });

// A tosser holds a rules file open for writing (as a C program's "r+" does)
// while a FILE run mends it, and writes its new text only after the run: the
// run cannot replace a file that is open, tells that another program holds it
// for writing (32, in use, in the log), mends the others, and the tosser's
// text stands whole under its name afterwards.
TEST(WindowsEndToEnd, ARulesFileThatAWriterHoldsOpenIsInUseAndTheWriterKeepsIt) {
  TempDir dir;
  std::map<std::string, std::string> rules = kRules;
  rules["C.RUL"] = "Area: ger.c\r\nRule C.\r\n";
  MakeSystem(dir, rules);
  const auto before = Snapshot(dir.path());

  const HANDLE writer = CreateFileW(
      WideOf(dir.At("rules/A.RUL")).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  const std::string written = "Area        : GER.A\r\nThe tosser's rules.\r\n";
  DWORD done = 0;
  EXPECT_TRUE(
      WriteFile(writer, written.data(), static_cast<DWORD>(written.size()), &done, nullptr));
  EXPECT_TRUE(SetEndOfFile(writer));
  CloseHandle(writer);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::IoError(32)) +
                         ScreenCheck("B.RUL", words::kOk) +
                         ScreenCheck("C.RUL", words::kUCase + words::kModified) + ScreenWrite(3) +
                         ScreenReport(1, 1, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogCheck("A.RUL", words::kUCase + words::IoError(32) + words::kInUse)),
            std::string::npos)
      << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()),
                     {"rules/A.RUL", "rules/C.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/A.RUL"), written);
  EXPECT_EQ(dir.Read("rules/C.RUL"), "Area        : GER.C\r\nRule C.\r\n");
  EXPECT_EQ(IndexEntries(dir), (std::vector<std::pair<std::string, std::string>>{
                                   {"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}, {"GER.C", "C.RUL"}}));
}

// A rules file that cannot be replaced with code 5: a read-only one, and
// one that a reader (a virus scanner, a backup, FastEcho reading it) holds
// open without sharing its deletion. The screen is the same for both; the
// log tells the held one by its remark, and the file stays as it is.
struct UnreplacedCase {
  const char* name;
  DWORD readOnly;  // the attribute set on the file, or 0
  DWORD share;     // the reader's sharing; the reader only where readOnly is 0
  std::string remark;
};

void PrintTo(const UnreplacedCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsUnreplacedRulesFileTest : public ::testing::TestWithParam<UnreplacedCase> {};

TEST_P(WindowsUnreplacedRulesFileTest, ShowsCodeFiveAndTheLogSaysWhetherAProgramHoldsIt) {
  const UnreplacedCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  if (c.readOnly != 0) AddAttributes(dir.At("rules/A.RUL"), c.readOnly);
  const auto before = Snapshot(dir.path());

  HANDLE reader = INVALID_HANDLE_VALUE;
  if (c.readOnly == 0) {
    reader = CreateFileW(WideOf(dir.At("rules/A.RUL")).c_str(), GENERIC_READ, c.share, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  }
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("A.RUL", words::kUCase + words::IoError(5)) +
                         ScreenCheck("B.RUL", words::kOk) + ScreenWrite(2) +
                         ScreenReport(1, 0, 0, 1));
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  EXPECT_NE(log.find(LogCheck("A.RUL", words::kUCase + words::IoError(5) + c.remark)),
            std::string::npos)
      << log;
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"fe/RULELIST.FE"});
  EXPECT_EQ(IndexEntries(dir), (std::vector<std::pair<std::string, std::string>>{
                                   {"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  if (c.readOnly != 0) {
    SetFileAttributesW(WideOf(dir.At("rules/A.RUL")).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsUnreplacedRulesFileTest,
    ::testing::Values(UnreplacedCase{"ReadOnly", FILE_ATTRIBUTE_READONLY, 0, ""},
                      // As a C program's fopen(..., "r") holds it.
                      UnreplacedCase{"ReaderSharingReadAndWrite", 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, words::kInUse},
                      UnreplacedCase{"ReaderSharingRead", 0, FILE_SHARE_READ, words::kInUse}),
    [](const ::testing::TestParamInfo<UnreplacedCase>& param) { return param.param.name; });

// A hidden or system RULELIST.FE counts as missing, and the run says so; a
// run that then writes the index (-F, or a FILE run with the area list)
// refuses to write over the file it called missing, as DOS's create refuses
// a hidden file: its Write line is followed by the error, code 5, the
// preview shows the same, and the file keeps its bytes, time and attributes.
struct HiddenIndexCase {
  const char* name;
  std::vector<std::string> args;
  DWORD attributes;
  std::string screen;  // after the banner
  std::vector<std::string> changed;
};

void PrintTo(const HiddenIndexCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kScreenIndexMissing = ScreenError(words::NotFound("RULELIST.FE"));
const std::string kScreenIndexRefused = ScreenError(words::IoError(5, "RULELIST.FE"));

class WindowsHiddenIndexTest : public ::testing::TestWithParam<HiddenIndexCase> {};

TEST_P(WindowsHiddenIndexTest, IsNeverWrittenOverAndThePreviewSaysSo) {
  const HiddenIndexCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  dir.Write("rules/FIDOGER.BBS", "X.RUL       GER.X - Example\r\n");
  const std::string index = "the sysop's own index, out of service";
  dir.Write("fe/RULELIST.FE", index);
  AddAttributes(dir.At("fe/RULELIST.FE"), c.attributes);
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), c.args);
  EXPECT_EQ(run.exitStatus, 1);
  const bool preview = std::find(c.args.begin(), c.args.end(), "-D") != c.args.end();
  std::string screen = c.screen;
  if (preview) {
    // Where it looks, after the index's line: the index it called missing
    // is one the run would make.
    screen.insert(screen.find(kScreenIndexMissing) + kScreenIndexMissing.size(),
                  ScreenLooksAt("Rules-Files", FullPathIn(dir.path(), "rules/*.RUL")) +
                      ScreenLooksAt("RULELIST.FE", FullPathIn(dir.path(), "fe/RULELIST.FE"),
                                    words::kNewFile));
  }
  EXPECT_EQ(run.out, kBanner + screen);
  ExpectUntouchedBut(before, Snapshot(dir.path()), c.changed);
  EXPECT_EQ(dir.Read("fe/RULELIST.FE"), index);
  EXPECT_EQ(AttributesOf(dir.At("fe/RULELIST.FE")) & c.attributes, c.attributes);
  if (!preview) {
    const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
    EXPECT_NE(log.find(LogWrite(2) + LogError(words::IoError(5, "RULELIST.FE"))), std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WindowsHiddenIndexTest,
    ::testing::Values(HiddenIndexCase{"FileRunWithTheAreaList",
                                      {"FILE"},
                                      FILE_ATTRIBUTE_HIDDEN,
                                      kScreenFileMode + kScreenReadConfig + kScreenAreaListSupport +
                                          kScreenIndexMissing +
                                          ScreenCheck("A.RUL", words::kUCase + words::kModified) +
                                          ScreenCheck("B.RUL", words::kOk) + ScreenWrite(2) +
                                          kScreenIndexRefused + ScreenReport(1, 1, 0, 0),
                                      {"rules/A.RUL"}},
                      HiddenIndexCase{"ForcedIndexRun",
                                      {"INDEX", "-F"},
                                      FILE_ATTRIBUTE_HIDDEN,
                                      kScreenIndexMode + kScreenReadConfig + kScreenIndexMissing +
                                          ScreenWrite(2) + kScreenIndexRefused,
                                      {}},
                      HiddenIndexCase{"ForcedIndexRunSystemFile",
                                      {"INDEX", "-F"},
                                      FILE_ATTRIBUTE_SYSTEM,
                                      kScreenIndexMode + kScreenReadConfig + kScreenIndexMissing +
                                          ScreenWrite(2) + kScreenIndexRefused,
                                      {}},
                      HiddenIndexCase{"ForcedIndexPreview",
                                      {"INDEX", "-F", "-D"},
                                      FILE_ATTRIBUTE_HIDDEN,
                                      kScreenIndexMode + kScreenReadConfig + kScreenIndexMissing +
                                          ScreenWrite(2) + kScreenIndexRefused +
                                          ScreenInfo(words::kNothingWritten),
                                      {}}),
    [](const ::testing::TestParamInfo<HiddenIndexCase>& param) { return param.param.name; });

// A configuration, area list or index with the hidden or the system
// attribute does not count: the run goes on as if it were not there, and
// leaves it as it is.
struct FixedFileCase {
  const char* name;
  std::string mode;  // FILE looks for the area list, INDEX does not
  std::string file;  // relative path
  DWORD attributes;  // 0: a plain file, as a check on the case
  std::string shown;
  std::string notShown;
};

class WindowsFixedFileTest : public ::testing::TestWithParam<FixedFileCase> {};

TEST_P(WindowsFixedFileTest, CountsOnlyWhenNeitherHiddenNorSystem) {
  const FixedFileCase& c = GetParam();
  TempDir dir;
  MakeSystem(dir, kRules);
  dir.Write("rules/FIDOGER.BBS", "X.RUL       GER.X - Example\r\n");
  dir.Write("fe/RULELIST.FE", "");
  if (c.attributes != 0) AddAttributes(dir.At(c.file), c.attributes);
  const FileState before{dir.Read(c.file), ExactMtime(dir.At(c.file))};

  const ProgramRun run = RunTagmend(dir.path(), {c.mode});
  EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(c.notShown), std::string::npos) << run.out;
  if (c.attributes != 0) {
    EXPECT_TRUE((FileState{dir.Read(c.file), ExactMtime(dir.At(c.file))} == before)) << c.file;
    EXPECT_EQ(AttributesOf(dir.At(c.file)) & c.attributes, c.attributes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsFixedFileTest,
    ::testing::Values(
        FixedFileCase{"PlainConfiguration", "INDEX", "TAGMEND.CFG", 0, kScreenReadConfig,
                      "nicht gefunden"},
        FixedFileCase{"HiddenConfiguration", "INDEX", "TAGMEND.CFG", FILE_ATTRIBUTE_HIDDEN,
                      ScreenError(words::NotFound("TAGMEND.CFG")), "Read  : TAGMEND.CFG"},
        FixedFileCase{"SystemConfiguration", "INDEX", "TAGMEND.CFG", FILE_ATTRIBUTE_SYSTEM,
                      ScreenError(words::NotFound("TAGMEND.CFG")), "Read  : TAGMEND.CFG"},
        FixedFileCase{"PlainAreaList", "FILE", "rules/FIDOGER.BBS", 0, kScreenAreaListSupport,
                      "nicht gefunden"},
        FixedFileCase{"HiddenAreaList", "FILE", "rules/FIDOGER.BBS", FILE_ATTRIBUTE_HIDDEN,
                      kScreenIndexSupport, "FIDOGER.BBS"},
        FixedFileCase{"SystemAreaList", "FILE", "rules/FIDOGER.BBS", FILE_ATTRIBUTE_SYSTEM,
                      kScreenIndexSupport, "FIDOGER.BBS"},
        FixedFileCase{"HiddenIndex", "INDEX", "fe/RULELIST.FE", FILE_ATTRIBUTE_HIDDEN,
                      ScreenError(words::NotFound("RULELIST.FE")), "RULELIST.FE Support"},
        FixedFileCase{"SystemIndex", "INDEX", "fe/RULELIST.FE", FILE_ATTRIBUTE_SYSTEM,
                      ScreenError(words::NotFound("RULELIST.FE")), "RULELIST.FE Support"}),
    [](const ::testing::TestParamInfo<FixedFileCase>& param) { return param.param.name; });

// One string of the version resource's U.S. English, Unicode table.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  std::vector<char> copy = info;
  if (!VerQueryValueW(copy.data(), key.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// `count` console cells of the attributes `attributes`, as the helper shows them.
std::string Cells(int attributes, size_t count) {
  char cell[3];
  std::snprintf(cell, sizeof cell, "%02x", attributes);
  std::string cells;
  for (size_t i = 0; i < count; ++i) cells += cell;
  return cells;
}

// The console before the run: white on blue, as the helper sets it.
constexpr int kConsoleColours = 0x1F;

const char* const kUsageRow7 =
    "TAGMEND  FILE    [-F]             Konvertiert Rules-Files ins FE v1.46 Format.";

// Windows 7 and 8.1 refuse escape sequences: the same PC colours come as
// console attributes on black, and the console's own colours come back at
// the end. The code page is never touched.
TEST(WindowsConsoleTest, WithoutEscapeSequencesTheColoursAreConsoleAttributes) {
  TempDir dir;
  const ConsoleRun run = RunOnConsole(dir.path(), TAGMEND_HOLD_BINARY, {}, "none",
                                      {{"TAGMEND_TEST_CONSOLE", "no-escapes"}});
  EXPECT_EQ(run.Fact("exit"), "0");
  EXPECT_EQ(run.Fact("codepage", 0), run.Fact("codepage", 2));
  EXPECT_EQ(run.Fact("mode", 0), run.Fact("mode", 1));
  EXPECT_EQ(run.Fact("attributes", 0), "1f");
  EXPECT_EQ(run.Fact("attributes", 1), "1f");
  ASSERT_GE(run.rows.size(), 8u);
  EXPECT_EQ(run.rows[0], "");
  EXPECT_EQ(run.rows[1],
            "TAGMEND - FastEcho kompatible Rules, v0.40        Utility f\xC3\xBCr FastEcho");
  EXPECT_EQ(run.colours[1], Cells(0x0F, 42) + Cells(0x0B, 28));  // White, then LightCyan
  EXPECT_EQ(run.rows[2], "Written by the TAGMEND authors for FidoNet systems running FastEcho.");
  EXPECT_EQ(run.colours[2], Cells(0x0E, 68));  // Yellow
  EXPECT_EQ(run.colours[3], Cells(0x07, 60));  // LightGray
  EXPECT_EQ(run.rows[5], "Aufruf:");
  EXPECT_EQ(run.colours[5], Cells(0x0F, 7));
  EXPECT_EQ(run.rows[7], kUsageRow7);
  EXPECT_EQ(run.colours[7], Cells(0x07, 9) + Cells(0x0F, 8) + Cells(0x0E, 17) + Cells(0x07, 44));
}

TEST(WindowsConsoleTest, NoColorLeavesTheConsolesOwnColours) {
  TempDir dir;
  const ConsoleRun run = RunOnConsole(dir.path(), TAGMEND_HOLD_BINARY, {}, "none",
                                      {{"TAGMEND_TEST_CONSOLE", "no-escapes"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(run.Fact("exit"), "0");
  ASSERT_GE(run.rows.size(), 8u);
  EXPECT_EQ(run.rows[7], kUsageRow7);
  EXPECT_EQ(run.colours[7], Cells(kConsoleColours, 78));
  EXPECT_EQ(run.Fact("attributes", 1), "1f");
}

// Where the console takes escape sequences (Windows 10 and later) the
// colours are sequences, the text comes as wide characters, and the mode
// and the code page are as they were afterwards.
TEST(WindowsConsoleTest, WithEscapeSequencesTheConsoleGetsThemAndItsModeBack) {
  TempDir dir;
  const ConsoleRun run = RunOnConsole(dir.path(), "", {}, "none");
  EXPECT_EQ(run.Fact("exit"), "0");
  EXPECT_EQ(run.Fact("codepage", 0), run.Fact("codepage", 2));
  EXPECT_EQ(run.Fact("mode", 0), run.Fact("mode", 1));
  EXPECT_EQ(run.Fact("attributes", 1), "1f");
  ASSERT_GE(run.rows.size(), 2u);
  const bool actedOn = run.colours[1].compare(0, 2, "0f") == 0;
  const bool shownAsText = run.rows[1].compare(0, 10, "\x1b[0;40;97m") == 0;
  EXPECT_TRUE(actedOn || shownAsText) << run.rows[1];
  EXPECT_NE(run.Text().find("Utility f\xC3\xBCr FastEcho"), std::string::npos);
  EXPECT_NE(run.Text().find(kUsageRow7), std::string::npos);
}

// A run held in its second replacement, with the temporary file complete
// and not yet in place, then stopped: by an event sent to its console
// (Ctrl+C, Ctrl+Break), or by one that only the system can send (a closed
// window, a logoff, a shutdown), handed to the program's stop routine as
// the system would hand it.
struct StopCase {
  const char* name;
  std::string send;  // sent to the console, or "none"
  int event;         // handed over by the run itself; -1: none
  bool escapes;      // a console that takes escape sequences
};

class WindowsStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(WindowsStopTest, RemovesTheTemporaryFilePutsTheConsoleBackAndEndsAsCtrlCWould) {
  const StopCase& c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> rules = kRules;
  rules["C.RUL"] = "Area: ger.c\r\nRule C.\r\n";
  MakeSystem(dir, rules);
  const auto before = Snapshot(dir.path());
  std::map<std::string, std::string> env = {{"TAGMEND_TEST_HOLD_AT", "2"}};
  if (c.event >= 0) env["TAGMEND_TEST_HOLD_EVENT"] = std::to_string(c.event);
  if (!c.escapes) env["TAGMEND_TEST_CONSOLE"] = "no-escapes";

  const ConsoleRun run = RunOnConsole(dir.path(), TAGMEND_HOLD_BINARY, {"FILE"}, c.send, env);
  if (run.Fact("sent", 1) != "0") {
    GTEST_SKIP() << "this system cannot send " << c.send << " (error " << run.Fact("sent", 1)
                 << "; Wine sends Ctrl+C only)";
  }
  EXPECT_EQ(run.Fact("exit"), "c000013a");  // STATUS_CONTROL_C_EXIT
  const std::string held = run.Fact("held");
  EXPECT_NE(held.find("rules\\.tagmend-"), std::string::npos) << held;
  EXPECT_EQ(run.Fact("held-existed"), "1") << held;
  // The console as it was, also while the run was held.
  EXPECT_EQ(run.Fact("codepage", 1), run.Fact("codepage", 0));
  EXPECT_EQ(run.Fact("codepage", 2), run.Fact("codepage", 0));
  EXPECT_EQ(run.Fact("mode", 1), run.Fact("mode", 0));
  EXPECT_EQ(run.Fact("attributes", 1), "1f");

  // Held in C.RUL's rewrite: A.RUL is new, the rest as it was, no leftover.
  EXPECT_EQ(FolderNames(dir.At("rules")), (std::vector<std::string>{"A.RUL", "B.RUL", "C.RUL"}));
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL"});
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                LogCheck("A.RUL", words::kUCase + words::kModified) +
                LogCheck("B.RUL", words::kOk));
}

INSTANTIATE_TEST_SUITE_P(
    Events, WindowsStopTest,
    ::testing::Values(StopCase{"CtrlC", "ctrl-c", -1, false},
                      StopCase{"CtrlCOnAConsoleWithEscapes", "ctrl-c", -1, true},
                      StopCase{"CtrlBreak", "ctrl-break", -1, false},
                      StopCase{"ClosedWindow", "none", CTRL_CLOSE_EVENT, false},
                      StopCase{"Logoff", "none", CTRL_LOGOFF_EVENT, false},
                      StopCase{"Shutdown", "none", CTRL_SHUTDOWN_EVENT, true}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST(WindowsProgramTest, VersionResourceNamesTheProductItsVersionAndCopyright) {
  const std::wstring program = WideOf(TAGMEND_BINARY);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource in " << TAGMEND_BINARY;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  void* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &fixedLength));
  ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(version->dwFileVersionMS, 0x00000028u);  // 0.40
  EXPECT_EQ(version->dwFileVersionLS, 0u);
  EXPECT_EQ(version->dwProductVersionMS, 0x00000028u);
  EXPECT_EQ(version->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionString(info, L"ProductName"), L"TAGMEND");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"0.40");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"0.40");
  EXPECT_EQ(VersionString(info, L"LegalCopyright"),
            L"Copyright (c) 2026 the TAGMEND authors. All rights reserved.");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"tagmend.exe");
}

// The manifest, as the system's loader finds it before the program starts:
// resource 24 (RT_MANIFEST), id 1, in no language.
TEST(WindowsProgramTest, ManifestRunsAsTheInvokerOnWindows7AndLaterWithLongPaths) {
  const HMODULE program = LoadLibraryExW(WideOf(TAGMEND_BINARY).c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << TAGMEND_BINARY;
  const HRSRC found = FindResourceExW(program, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1),
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_NE(found, nullptr) << "no manifest in " << TAGMEND_BINARY;
  const HGLOBAL loaded = LoadResource(program, found);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                             SizeofResource(program, found));
  FreeLibrary(program);
  for (const char* element :
       {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
        "</longPathAware>"}) {
    EXPECT_NE(manifest.find(element), std::string::npos) << element;
  }
}

}  // namespace
}  // namespace tagmend::testing
