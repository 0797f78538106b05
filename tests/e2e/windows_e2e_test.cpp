// What the Windows program does beyond the POSIX one, run as a sysop runs it
// (under Wine on a Linux host): hidden and system files out of service, and
// the program's version resource.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str());
}

// Sets attributes on top of what the file has.
void AddAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), AttributesOf(path) | attributes)) << path;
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
  EXPECT_EQ(run.out, kBanner +
                         "? Mode  : FILE\n"
                         "? Read  : TAGMEND.CFG\n"
                         "? Info  : RULELIST.FE Support\n"
                         "? Check : A.RUL             UCase for FE Modified \n"
                         "? Check : B.RUL             Ok\n"
                         "? Write : RULELIST.FE       2 Rules\n"
                         "? Report: Ok                1 \n"
                         "          Changed           1 \n"
                         "          Auto-Created      0 \n"
                         "          Skipped           0 \n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/A.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/A.RUL"), "Area        : GER.A\r\nRule 1.\r\n");
  EXPECT_EQ(IndexEntries(dir), (std::vector<std::pair<std::string, std::string>>{
                                   {"GER.A", "A.RUL"}, {"GER.B", "B.RUL"}}));
  const std::string log = dir.Read("TAGMEND.LOG");
  EXPECT_EQ(log.find("HIDDEN"), std::string::npos) << log;
  EXPECT_EQ(log.find("SYSTEM"), std::string::npos) << log;
}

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
        FixedFileCase{"PlainConfiguration", "INDEX", "TAGMEND.CFG", 0, "? Read  : TAGMEND.CFG\n",
                      "nicht gefunden"},
        FixedFileCase{"HiddenConfiguration", "INDEX", "TAGMEND.CFG", FILE_ATTRIBUTE_HIDDEN,
                      "? Error : TAGMEND.CFG nicht gefunden\n", "Read  : TAGMEND.CFG"},
        FixedFileCase{"SystemConfiguration", "INDEX", "TAGMEND.CFG", FILE_ATTRIBUTE_SYSTEM,
                      "? Error : TAGMEND.CFG nicht gefunden\n", "Read  : TAGMEND.CFG"},
        FixedFileCase{"PlainAreaList", "FILE", "rules/FIDOGER.BBS", 0,
                      "? Info  : FIDOGER.BBS Support\n", "nicht gefunden"},
        FixedFileCase{"HiddenAreaList", "FILE", "rules/FIDOGER.BBS", FILE_ATTRIBUTE_HIDDEN,
                      "? Info  : RULELIST.FE Support\n", "FIDOGER.BBS"},
        FixedFileCase{"SystemAreaList", "FILE", "rules/FIDOGER.BBS", FILE_ATTRIBUTE_SYSTEM,
                      "? Info  : RULELIST.FE Support\n", "FIDOGER.BBS"},
        FixedFileCase{"HiddenIndex", "INDEX", "fe/RULELIST.FE", FILE_ATTRIBUTE_HIDDEN,
                      "? Error : RULELIST.FE nicht gefunden\n", "RULELIST.FE Support"},
        FixedFileCase{"SystemIndex", "INDEX", "fe/RULELIST.FE", FILE_ATTRIBUTE_SYSTEM,
                      "? Error : RULELIST.FE nicht gefunden\n", "RULELIST.FE Support"}),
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

TEST(WindowsProgramTest, VersionResourceNamesTheProductItsVersionAndCopyright) {
  const std::wstring program = Wide(TAGMEND_BINARY);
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

}  // namespace
}  // namespace tagmend::testing
