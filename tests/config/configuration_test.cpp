#include "config/configuration.h"

#include <gtest/gtest.h>

#include "run/messages.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::ScopedCurrentDir;
using testing::TempDir;
using testing::TestPlatform;

// A run context in a fresh folder with the screen captured and the log open.
struct Fixture {
  TempDir dir;
  TestPlatform platform;
  RunContext ctx{platform};

  Fixture() {
    OpenConsole(ctx, false);
    SetupColorScheme(ctx);
    ctx.log.Open(dir.At("TAGMEND.LOG"));
  }
  std::string Log() {
    ctx.log.Close();
    return dir.Read("TAGMEND.LOG");
  }
};

const std::string kUnknown = "? Error : unknown line -> ";

struct ConfigCase {
  const char* name;
  std::string contents;
  std::string rulesPath;
  std::string fePath;
  std::vector<std::string> unknownLines;
};

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigurationTest, ReadsKeysAtTheirColumns) {
  const ConfigCase& c = GetParam();
  Fixture f;
  f.dir.Write("TAGMEND.CFG", c.contents);
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.ctx.settings.rulesPath, c.rulesPath);
  EXPECT_EQ(f.ctx.settings.fePath, c.fePath);
  std::string screen = "? Read  : TAGMEND.CFG\n";
  std::string log = "  14:03:27  Read  : TAGMEND.CFG\r\n";
  for (const std::string& line : c.unknownLines) {
    screen += kUnknown + line + "\n";
    log += "! 14:03:27  Error : unknown line -> " + line + "\r\n";
  }
  EXPECT_EQ(f.platform.screen, screen);
  EXPECT_EQ(f.Log(), log);
  EXPECT_EQ(f.ctx.outcome.failed, false);
}

const std::string k100(100, 'p');

#ifdef _WIN32
// Paths reach Windows converted from CP437: a value that Notepad saved as
// UTF-8, byte order mark first, is read as UTF-8.
const std::string kUtf8Value = "C:\\J\x81rgen\\";
#else
// A POSIX path is its bytes, whatever the file's encoding.
const std::string kUtf8Value = "C:\\J\xC3\xBCrgen\\";
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationTest,
    ::testing::Values(
        ConfigCase{"EmptyFile", "", "", "", {}},
        ConfigCase{"EmptyLineIsUnknown", "\r\n", "", "", {""}},
        ConfigCase{
            "SmallLetterKeyIsUnknown", "rulespath rules\\\r\n", "", "", {"rulespath rules\\"}},
        ConfigCase{"BlankBeforeComment", " ; note\r\n", "", "", {" ; note"}},
        ConfigCase{"Comment", "; RulesPath x\r\n", "", "", {}},
        ConfigCase{"OneBlank", "RulesPath rules\\\r\n", "rules\\", "", {}},
        ConfigCase{"EqualsSign", "RulesPath=rules\\\r\n", "rules\\", "", {}},
        ConfigCase{"TwoBlanks", "RulesPath  rules\\\r\n", " rules\\", "", {}},
        ConfigCase{"FePathThreeBlanks", "FEPath   fe\\\r\n", "", "fe\\", {}},
        ConfigCase{"FePathOneBlankLosesDrive", "FEPath C:\\FE\\\r\n", "", "\\FE\\", {}},
        ConfigCase{"KeyAloneEmptiesThePath", "RulesPath x\\\r\nRulesPath\r\n", "", "", {}},
        // A long path is kept whole: cut, it would name another folder.
        ConfigCase{"RulesPathOfAHundredKeptWhole", "RulesPath " + k100 + "\r\n", k100, "", {}},
        ConfigCase{"FePathOfAHundredKeptWhole", "FEPath   " + k100 + "\r\n", "", k100, {}},
        ConfigCase{"PathOfFiveHundredKeptWhole",
                   "RulesPath " + std::string(500, 'r') + "\r\nFEPath   " + std::string(500, 'f'),
                   std::string(500, 'r'),
                   std::string(500, 'f'),
                   {}},
        ConfigCase{"LastKeyWins", "FEPath   a\\\r\nFEPath   b\\\r\n", "", "b\\", {}},
        ConfigCase{"KeyAsPrefix", "RulesPathX rules\\\r\n", " rules\\", "", {}},
        ConfigCase{"CtrlZEndsText",
                   "FEPath   fe\\\r\n\x1a"
                   "junk\r\n",
                   "",
                   "fe\\",
                   {}},
        ConfigCase{"NoCrLfAtEnd", "FEPath   fe\\", "", "fe\\", {}},
        ConfigCase{"ByteOrderMarkMeansUtf8",
                   "\xEF\xBB\xBFRulesPath C:\\J\xC3\xBCrgen\\\r\n",
                   kUtf8Value,
                   "",
                   {}},
        ConfigCase{"WithoutByteOrderMarkCp437",
                   "RulesPath C:\\J\x81rgen\\\r\n",
                   "C:\\J\x81rgen\\",
                   "",
                   {}},
        ConfigCase{"Utf8WithoutByteOrderMarkIsTakenAsCp437",
                   "FEPath   J\xC3\xBCrgen\\\r\n",
                   "",
                   "J\xC3\xBCrgen\\",
                   {}}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });

TEST(ConfigurationFileTest, MissingFileIsReportedAndPathsStayEmpty) {
  Fixture f;
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.platform.screen, "? Error : TAGMEND.CFG nicht gefunden\n");
  EXPECT_EQ(f.Log(), "! 14:03:27  Error : TAGMEND.CFG nicht gefunden\r\n");
  EXPECT_EQ(f.ctx.settings.rulesPath, "");
}

TEST(ConfigurationFileTest, FoundWhateverItsLetterCase) {
  Fixture f;
  f.dir.Write("tagmend.cfg", "FEPath   fe\\\r\n");
  ScopedCurrentDir cwd(f.dir.path());
  ReadConfiguration(f.ctx);
  EXPECT_EQ(f.ctx.settings.fePath, "fe\\");
}

TEST(ConfigurationFileTest, ControlBytesReachTheScreenAsGlyphsAndTheLogAsTheyAre) {
  Fixture f;
  f.platform.utf8 = true;
  f.ctx.console.Open(false);
  f.dir.Write("TAGMEND.CFG", "x\x1b[2J\x07\r\n");
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.platform.screen.find('\x1b'), std::string::npos);
  EXPECT_EQ(f.platform.screen.find('\x07'), std::string::npos);
  EXPECT_NE(f.platform.screen.find("-> x\xE2\x86\x90[2J\xE2\x80\xA2\n"), std::string::npos);
  EXPECT_NE(f.Log().find("-> x\x1b[2J\x07\r\n"), std::string::npos);
}

TEST(ConfigurationFileTest, UnreadableFileIsAnErrorLine) {
  class Unreadable : public TestPlatform {
   public:
    IoResult ReadFile(const std::string&, std::string*) override {
      return IoResult::Fail(kDosAccessDenied, "Permission denied");
    }
  };
  TempDir dir;
  Unreadable platform;
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  dir.Write("TAGMEND.CFG", "FEPath   fe\\\r\n");
  ScopedCurrentDir cwd(dir.path());
  ReadConfiguration(ctx);
  EXPECT_EQ(platform.screen, "? Read  : TAGMEND.CFG\n? Error : File I/O-Error: 5 -> TAGMEND.CFG\n");
  EXPECT_TRUE(ctx.outcome.failed);
}

struct DetectCase {
  const char* name;
  bool fileMode;
  bool areaList;
  bool index;
  int16_t areaListSupport;
  int16_t indexSupport;
  std::string screen;
};

const std::string kListInfo = "? Info  : FIDOGER.BBS Support\n";
const std::string kIndexInfo = "? Info  : RULELIST.FE Support\n";
const std::string kIndexError = "? Error : RULELIST.FE nicht gefunden\n";

class DetectionTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectionTest, SetsFlagsAndAnnounces) {
  const DetectCase& c = GetParam();
  Fixture f;
  f.dir.MakeDir("rules");
  f.dir.MakeDir("fe");
  if (c.areaList) f.dir.Write("rules/fidoger.bbs", "");
  if (c.index) f.dir.Write("fe/RULELIST.FE", "");
  f.dir.Write("FIDOGER.BBS", "");  // not in the rules folder: never counts
  f.ctx.settings.rulesPath = f.dir.path() + "\\rules\\";
  f.ctx.settings.fePath = f.dir.path() + "/fe/";
  if (c.fileMode) DetectAreaList(f.ctx);
  DetectIndexFile(f.ctx);
  EXPECT_EQ(f.ctx.settings.areaListSupport, c.areaListSupport);
  EXPECT_EQ(f.ctx.settings.indexSupport, c.indexSupport);
  EXPECT_EQ(f.platform.screen, c.screen);
  const std::string log = f.Log();
  EXPECT_EQ(log.find("  Info  : FIDOGER.BBS Support!\r\n") != std::string::npos,
            c.areaList && c.fileMode);
  EXPECT_EQ(log.find("! 14:03:27  Error : RULELIST.FE nicht gefunden\r\n") != std::string::npos,
            !c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DetectionTest,
    ::testing::Values(DetectCase{"FileNeither", true, false, false, 0, 0, kIndexError},
                      DetectCase{"FileListOnly", true, true, false, 1, 1, kListInfo + kIndexError},
                      DetectCase{"FileIndexOnly", true, false, true, 0, 1, kIndexInfo},
                      DetectCase{"FileBoth", true, true, true, 1, 1, kListInfo + kIndexInfo},
                      DetectCase{"IndexWithoutIndex", false, true, false, 0, 0, kIndexError},
                      DetectCase{"IndexWithIndex", false, true, true, 0, 1, kIndexInfo}),
    [](const ::testing::TestParamInfo<DetectCase>& p) { return std::string(p.param.name); });

TEST(DetectionFileTest, AFolderNamedLikeTheIndexDoesNotCount) {
  Fixture f;
  f.dir.MakeDir("RULELIST.FE");
  ScopedCurrentDir cwd(f.dir.path());
  DetectIndexFile(f.ctx);
  EXPECT_EQ(f.ctx.settings.indexSupport, 0);
  f.ctx.settings.fePath = "no\\such\\drive\\";
  DetectIndexFile(f.ctx);
  EXPECT_EQ(f.platform.screen, kIndexError + kIndexError);
}

// A folder that exists but cannot be listed (no permission, no file handle
// left) is an error on the fixed name, and the file then counts as missing.
struct UnlistedCase {
  const char* name;
  const char* folder;  // the folder whose listing fails
  void (*step)(RunContext&);
  std::string screen;
  std::string logTail;
};

class UnlistedFolderTest : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedFolderTest, IsAnErrorLineAndTheFileCountsAsMissing) {
  class Unlisted : public TestPlatform {
   public:
    std::string folder;
    IoResult ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) override {
      if (dir == folder) return IoResult::Fail(4, "Too many open files");
      return TestPlatform::ListDirectory(dir, entries);
    }
  };
  const UnlistedCase& c = GetParam();
  TempDir dir;
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  dir.Write("TAGMEND.CFG", "RulesPath rules\\\r\nFEPath   fe\\\r\n");
  dir.Write("rules/FIDOGER.BBS", "");
  dir.Write("fe/RULELIST.FE", "");
  Unlisted platform;
  platform.folder = c.folder;
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  ScopedCurrentDir cwd(dir.path());
  ctx.log.Open("TAGMEND.LOG");
  ctx.settings.rulesPath = "rules\\";
  ctx.settings.fePath = "fe\\";
  c.step(ctx);
  EXPECT_EQ(platform.screen, c.screen);
  ctx.log.Close();
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), c.logTail);
  EXPECT_TRUE(ctx.outcome.failed);
  EXPECT_EQ(ctx.settings.areaListSupport, 0);
  EXPECT_EQ(ctx.settings.indexSupport, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnlistedFolderTest,
    ::testing::Values(UnlistedCase{"Configuration", ".", ReadConfiguration,
                                   "? Error : File I/O-Error: 4 -> TAGMEND.CFG\n"
                                   "? Error : TAGMEND.CFG nicht gefunden\n",
                                   "! 14:03:27  Error : File I/O-Error: 4 -> TAGMEND.CFG\r\n"
                                   "! 14:03:27  Error : TAGMEND.CFG nicht gefunden\r\n"},
                      UnlistedCase{"AreaList", "rules", DetectAreaList,
                                   "? Error : File I/O-Error: 4 -> FIDOGER.BBS\n",
                                   "! 14:03:27  Error : File I/O-Error: 4 -> FIDOGER.BBS\r\n"},
                      UnlistedCase{"Index", "fe", DetectIndexFile,
                                   "? Error : File I/O-Error: 4 -> RULELIST.FE\n"
                                   "? Error : RULELIST.FE nicht gefunden\n",
                                   "! 14:03:27  Error : File I/O-Error: 4 -> RULELIST.FE\r\n"
                                   "! 14:03:27  Error : RULELIST.FE nicht gefunden\r\n"}),
    [](const ::testing::TestParamInfo<UnlistedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
