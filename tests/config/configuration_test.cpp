/*
 * Drives ReadConfiguration, DetectOptionalFiles and DetectAreaList against real files in a
 * temporary folder and compares what they leave behind: the settings, the captured screen, the log
 * and the failed flag. A test writes its files, makes the folder current where a name is looked up
 * there, runs one step on a RunContext, then compares whole texts, so an extra or reordered line
 * fails as surely as a missing one. Tables of cases cover the key columns, the encodings and the
 * detection rows. Tests that need a failing disk put a FaultInjector between the context and the
 * TestPlatform and build their context by hand. The log is read last, because it has to be closed
 * first.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include "run/messages.h"
#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FaultInjector;
using testing::kScreenAreaListSupport;
using testing::kScreenIndexSupport;
using testing::kScreenReadConfig;
using testing::kTestClock;
using testing::LogError;
using testing::LogReadConfig;
using testing::PlatformCall;
using testing::PlatformOp;
using testing::ScopedCurrentDir;
using testing::ScreenError;
using testing::TempDir;
using testing::TestPlatform;
using testing::Utf16;
namespace words = testing::words;

// A run context in a fresh folder with the screen captured and the log open.
struct Fixture {
  // The order of these members matters: ctx is built from platform, so platform has to be declared
  // before it, and members are destroyed in reverse, the folder with the log in it last.
  TempDir dir;
  TestPlatform platform;
  RunContext ctx{platform};

  // None of this may leave text on the captured screen: the tests compare the screen from its
  // first byte, starting with the line of the step under test.
  Fixture() {
    OpenConsole(ctx, false);
    SetupColorScheme(ctx);
    ctx.log.Open(dir.At("TAGMEND.LOG"));
  }
  // Closes the log before reading it, so that what was written is in the file. Call it after the
  // step under test; a test that searches the text twice keeps the returned string.
  std::string Log() {
    ctx.log.Close();
    return dir.Read("TAGMEND.LOG");
  }
};

// The start of an unknown-line message, for the one test that checks only that such a line appears
// and not what follows it.
const std::string kUnknown = "? Error : unknown line -> ";

struct ConfigCase {
  const char* name;
  std::string contents;
  std::string rulesPath;
  std::string fePath;
  // The text of each rejected line without its CR LF, in file order; {""} expects one complaint
  // about an empty line, {} expects none.
  std::vector<std::string> unknownLines;
};

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {};

// A key is matched at the start of the line and its value taken from a fixed column: offset 10 for
// RulesPath, offset 9 for FEPath. What stands between key and value is not looked at, which is why
// "RulesPath=rules\" works as well as a blank.
TEST_P(ConfigurationTest, ReadsKeysAtTheirColumns) {
  const ConfigCase& c = GetParam();
  Fixture f;
  f.dir.Write("TAGMEND.CFG", c.contents);
  {
    // ReadConfiguration is given no path: it finds TAGMEND.CFG in the current folder.
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.ctx.settings.rulesPath, c.rulesPath);
  EXPECT_EQ(f.ctx.settings.fePath, c.fePath);
  // The expected texts are built up in step: the line that announces the configuration, then one
  // error for each unknown line, in the same order on screen and in the log.
  std::string screen = kScreenReadConfig;
  std::string log = LogReadConfig(kTestClock);
  for (const std::string& line : c.unknownLines) {
    screen += ScreenError("unknown line -> " + line);
    log += LogError("unknown line -> " + line, kTestClock);
  }
  EXPECT_EQ(f.platform.screen, screen);
  EXPECT_EQ(f.Log(), log);
  // An unknown line is shown as an error but does not make the run fail; a file that cannot be
  // read does.
  EXPECT_EQ(f.ctx.outcome.failed, false);
}

const std::string k100(100, 'p');

// A value that Notepad saved as UTF-8, byte order mark first: a POSIX path
// is its bytes, and the UTF-8 of the name Windows gets is the same text.
const std::string kUtf8Value = "C:\\J\xC3\xBCrgen\\";
#ifdef _WIN32
// Without the mark the file is CP437: Windows gets the characters the bytes
// stand for (u umlaut; a box corner and a double-line corner).
const std::string kCp437Value = "C:\\J\xC3\xBCrgen\\";
// Byte C3 is the box corner U+251C in CP437 and BC the double corner U+255D, so the two bytes of
// one UTF-8 letter become two characters of three bytes each.
const std::string kUtf8TakenAsCp437 = "J\xE2\x94\x9C\xE2\x95\x9Drgen\\";
#else
// Here a path is its bytes, so the CP437 byte 81 comes through unconverted.
const std::string kCp437Value = "C:\\J\x81rgen\\";
const std::string kUtf8TakenAsCp437 = "J\xC3\xBCrgen\\";
#endif

// Offsets traced: in "FEPath C:\FE\" the C is at 7, the colon at 8 and the backslash at 9, so the
// value is "\FE\". In "RulesPathX rules\" the nine letters of the key match, X fills the
// separator's place and the value starts with the blank at 10. "RulesPath" alone ends before
// offset 10 and sets an empty path over the earlier one. Keys are case-sensitive, and a semicolon
// makes a comment only in the first column.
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
        ConfigCase{
            "WithoutByteOrderMarkCp437", "RulesPath C:\\J\x81rgen\\\r\n", kCp437Value, "", {}},
        ConfigCase{"Utf8WithoutByteOrderMarkIsTakenAsCp437",
                   "FEPath   J\xC3\xBCrgen\\\r\n",
                   "",
                   kUtf8TakenAsCp437,
                   {}}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });

// A folder with Cyrillic letters, which CP437 lacks, in a configuration
// that Notepad saved as UTF-8 (with its byte order mark) or as "Unicode"
// (UTF-16, little-endian, or big-endian): the paths name the folder, and an
// unknown line shows its CP437 text, '?' for each letter CP437 lacks. Where
// a path is its bytes, UTF-16 is not read: its lines are unknown.
struct UnicodeCase {
  const char* name;
  std::string contents;
  // Selects the expectation: where a path is its bytes, a UTF-16 file sets neither path.
  bool utf16;
};

class UnicodeConfigurationTest : public ::testing::TestWithParam<UnicodeCase> {};

// Two key lines and one without a key, which must come back as unknown. Of its letters CP437 has
// only the u umlaut (81); the four Cyrillic ones and the euro sign are lacking.
const std::u16string kUnicodeLines =
    u"RulesPath C:\\\u0424\u0438\u0434\u043e\\RULES\\\r\n"
    u"FEPath   \u0424\u0438\u0434\u043e\\\r\n"
    u"\u0424\u0438\u0434\u043e \u00fc\u20ac\r\n";
// The same three lines in UTF-8; keep both constants in step, as one set of expected values serves
// all encodings.
const std::string kUnicodeUtf8 =
    "RulesPath C:\\\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE\\RULES\\\r\n"
    "FEPath   \xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE\\\r\n"
    "\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE \xC3\xBC\xE2\x82\xAC\r\n";

TEST_P(UnicodeConfigurationTest, PathsAreTheirCharactersAndTheScreenShowsCp437) {
  const UnicodeCase& c = GetParam();
  Fixture f;
  f.dir.Write("TAGMEND.CFG", c.contents);
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  // A UTF-8 file gives the same paths everywhere; only UTF-16 depends on the platform.
  if (kUnicodePaths || !c.utf16) {
    EXPECT_EQ(f.ctx.settings.rulesPath, "C:\\\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE\\RULES\\");
    EXPECT_EQ(f.ctx.settings.fePath, "\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE\\");
    // Where a path is its bytes, so is the line.
    const std::string shown =
        kUnicodePaths ? "???? \x81?" : "\xD0\xA4\xD0\xB8\xD0\xB4\xD0\xBE \xC3\xBC\xE2\x82\xAC";
    // The screen here takes bytes, and shows '?' for each outside ASCII.
    std::string onScreen = shown;
    for (char& b : onScreen) b = b >= 0x20 && b <= 0x7E ? b : '?';
    EXPECT_EQ(f.platform.screen, kScreenReadConfig + ScreenError("unknown line -> " + onScreen));
    // The log gets the line as it is, without the screen's question marks for bytes outside ASCII.
    EXPECT_EQ(f.Log(),
              LogReadConfig(kTestClock) + LogError("unknown line -> " + shown, kTestClock));
  } else {
    EXPECT_EQ(f.ctx.settings.rulesPath, "");
    EXPECT_EQ(f.ctx.settings.fePath, "");
    EXPECT_NE(f.platform.screen.find(kUnknown), std::string::npos) << f.platform.screen;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, UnicodeConfigurationTest,
    ::testing::Values(UnicodeCase{"Utf8", "\xEF\xBB\xBF" + kUnicodeUtf8, false},
                      UnicodeCase{"Utf16LittleEndian", Utf16(kUnicodeLines, false), true},
                      UnicodeCase{"Utf16BigEndian", Utf16(kUnicodeLines, true), true}),
    [](const ::testing::TestParamInfo<UnicodeCase>& p) { return std::string(p.param.name); });

// The value column counts characters: letters of two bytes in the key's
// place move no value (Windows), and a UTF-16 file ends at its Ctrl-Z.
TEST(ConfigurationFileTest, ValueColumnsCountCharactersOfAUnicodeFile) {
  if (!kUnicodePaths) GTEST_SKIP() << "a path here is its bytes, and so are the columns";
  Fixture f;
  // In the first line the u umlaut takes offset 9, so the value is the two letters from offset 10.
  // In the second, three Cyrillic letters fill offsets 6 to 8 and the value is the single letter
  // at 9; counted in UTF-8 bytes, offset 9 would fall inside the second of them. The key behind
  // Ctrl-Z would replace the first path if it were read, since the last key wins.
  f.dir.Write("TAGMEND.CFG", Utf16(u"RulesPath\u00fc\u0424\u0438\r\n"
                                   u"FEPath\u0424\u0438\u0434\u0424\r\n"
                                   u"\x1a"
                                   u"RulesPath junk\r\n",
                                   false));
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.ctx.settings.rulesPath, "\xD0\xA4\xD0\xB8");
  EXPECT_EQ(f.ctx.settings.fePath, "\xD0\xA4");
  EXPECT_EQ(f.platform.screen, kScreenReadConfig);
}

TEST(ConfigurationFileTest, MissingFileIsReportedAndPathsStayEmpty) {
  Fixture f;
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  // The announcement of the configuration is absent here: it is shown only once the file has been
  // found.
  EXPECT_EQ(f.platform.screen, ScreenError(words::NotFound("TAGMEND.CFG")));
  EXPECT_EQ(f.Log(), LogError(words::NotFound("TAGMEND.CFG"), kTestClock));
  EXPECT_EQ(f.ctx.settings.rulesPath, "");
}

TEST(ConfigurationFileTest, FoundWhateverItsLetterCase) {
  Fixture f;
  // On a file system that tells letter case apart, this name is found only by comparing the
  // folder's entries without regard to case.
  f.dir.Write("tagmend.cfg", "FEPath   fe\\\r\n");
  ScopedCurrentDir cwd(f.dir.path());
  ReadConfiguration(f.ctx);
  EXPECT_EQ(f.ctx.settings.fePath, "fe\\");
}

TEST(ConfigurationFileTest, ControlBytesReachTheScreenAsGlyphsAndTheLogAsTheyAre) {
  Fixture f;
  f.platform.utf8 = true;
  // The fixture opened the console before utf8 was set, so it is opened again for this test.
  f.ctx.console.Open(false);
  // Sent raw, ESC [2J clears a terminal and 07 rings its bell; a line from the file must not be
  // able to do either.
  f.dir.Write("TAGMEND.CFG", "x\x1b[2J\x07\r\n");
  {
    ScopedCurrentDir cwd(f.dir.path());
    ReadConfiguration(f.ctx);
  }
  EXPECT_EQ(f.platform.screen.find('\x1b'), std::string::npos);
  EXPECT_EQ(f.platform.screen.find('\x07'), std::string::npos);
  // 1B appears as the CP437 glyph for it, a left arrow (U+2190), and 07 as a bullet (U+2022);
  // "[2J" is left as plain text.
  EXPECT_NE(f.platform.screen.find("-> x\xE2\x86\x90[2J\xE2\x80\xA2\n"), std::string::npos);
  EXPECT_NE(f.Log().find("-> x\x1b[2J\x07\r\n"), std::string::npos);
}

TEST(ConfigurationFileTest, UnreadableFileIsAnErrorLine) {
  // Fixture is no use here, since its context is bound to the plain TestPlatform. The context gets
  // the injector, while the screen is still captured in test.
  TempDir dir;
  TestPlatform test;
  FaultInjector platform(test);
  platform.On(PlatformOp::ReadFile).Fail(kDosAccessDenied, "Permission denied");
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  dir.Write("TAGMEND.CFG", "FEPath   fe\\\r\n");
  ScopedCurrentDir cwd(dir.path());
  ReadConfiguration(ctx);
  // The file was found, so it is announced first; the failure to read it follows as a second line
  // with code 5.
  EXPECT_EQ(test.screen, kScreenReadConfig + ScreenError(words::IoError(5, "TAGMEND.CFG")));
  EXPECT_TRUE(ctx.outcome.failed);
}

struct DetectCase {
  const char* name;
  bool fileMode;
  // Whether the test creates the area list and, in the next field, the index; the two support
  // fields are the values expected in the settings afterwards.
  bool areaList;
  bool index;
  int16_t areaListSupport;
  // Not the same as the index being found: in the row FileListOnly it is 1 though RULELIST.FE is
  // missing, because the area list was found.
  int16_t indexSupport;
  std::string screen;
};

const std::string kListInfo = kScreenAreaListSupport;
const std::string kIndexInfo = kScreenIndexSupport;
// Only a missing index is reported. A missing area list gives no line, so the row FileNeither
// expects this error alone.
const std::string kIndexError = ScreenError(words::NotFound("RULELIST.FE"));

class DetectionTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectionTest, SetsFlagsAndAnnounces) {
  const DetectCase& c = GetParam();
  Fixture f;
  f.dir.MakeDir("rules");
  f.dir.MakeDir("fe");
  // Written in small letters though the program names it in capitals, so the path checked below
  // must carry the spelling found on disk.
  if (c.areaList) f.dir.Write("rules/fidoger.bbs", "");
  if (c.index) f.dir.Write("fe/RULELIST.FE", "");
  f.dir.Write("FIDOGER.BBS", "");  // not in the rules folder: never counts
  // One path ends in a backslash and the other in a slash: both must work as separators on every
  // platform.
  f.ctx.settings.rulesPath = f.dir.path() + "\\rules\\";
  f.ctx.settings.fePath = f.dir.path() + "/fe/";
  // An index run does not look for the area list, so a list that is there still counts as not
  // found.
  const OptionalFiles files =
      DetectOptionalFiles(f.ctx, c.fileMode ? DetectFor::FileRun : DetectFor::IndexRun);
  EXPECT_EQ(files.areaList.found, c.areaList && c.fileMode);
  EXPECT_EQ(files.index.found, c.index);
  // The list is read where it was found, in its own spelling.
  EXPECT_EQ(f.ctx.settings.areaListPath,
            c.areaList && c.fileMode ? f.dir.path() + "\\rules\\fidoger.bbs" : "");
  EXPECT_EQ(f.ctx.settings.areaListSupport, c.areaListSupport);
  EXPECT_EQ(f.ctx.settings.indexSupport, c.indexSupport);
  EXPECT_EQ(f.platform.screen, c.screen);
  const std::string log = f.Log();
  EXPECT_EQ(log.find("  Info  : FIDOGER.BBS Support!\r\n") != std::string::npos,
            c.areaList && c.fileMode);
  EXPECT_EQ(log.find(LogError(words::NotFound("RULELIST.FE"), kTestClock)) != std::string::npos,
            !c.index);
}

// With both files there, the line for the area list comes before the line for the index.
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
  // fePath is still empty here, so the index is looked up in the current folder, where only a
  // folder has that name.
  ScopedCurrentDir cwd(f.dir.path());
  DetectOptionalFiles(f.ctx, DetectFor::IndexRun);
  EXPECT_EQ(f.ctx.settings.indexSupport, 0);
  // A folder that does not exist gives the plain "not found" line, unlike one that exists but
  // cannot be listed, which gives an I/O error as well.
  f.ctx.settings.fePath = "no\\such\\drive\\";
  DetectOptionalFiles(f.ctx, DetectFor::IndexRun);
  EXPECT_EQ(f.ctx.settings.indexSupport, 0);
  EXPECT_EQ(f.platform.screen, kIndexError + kIndexError);
}

// A folder that exists but cannot be listed (no permission, no file handle
// left) is an error on the fixed name, and the file then counts as missing.
struct UnlistedCase {
  const char* name;
  const char* folder;  // the folder whose listing fails
  // A plain function pointer: ReadConfiguration fits as it is, and the lambdas in the table
  // convert because they capture nothing.
  void (*step)(RunContext&);
  std::string screen;
  // Compared with the whole log, not just its end: the step is the only thing that writes to it.
  std::string logTail;
};

class UnlistedFolderTest : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedFolderTest, IsAnErrorLineAndTheFileCountsAsMissing) {
  const UnlistedCase& c = GetParam();
  TempDir dir;
  dir.MakeDir("rules");
  dir.MakeDir("fe");
  // The configuration and both files exist, so a "not found" line can come only from the failed
  // listing.
  dir.Write("TAGMEND.CFG", "RulesPath rules\\\r\nFEPath   fe\\\r\n");
  dir.Write("rules/FIDOGER.BBS", "");
  dir.Write("fe/RULELIST.FE", "");
  TestPlatform test;
  FaultInjector platform(test);
  const std::string folder = c.folder;
  // Fails the listing of this one folder and leaves others alone. The comparison is exact: the
  // settings say "rules\", but the folder is listed as "rules", and the current one as ".".
  platform.On(PlatformOp::ListDirectory)
      .Where([folder](const PlatformCall& call) { return call.path == folder; })
      .Fail(4, "Too many open files");
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  ScopedCurrentDir cwd(dir.path());
  // A relative name, so the log must be opened after the folder has become the current one;
  // dir.Read then finds it there.
  ctx.log.Open("TAGMEND.LOG");
  // Set by hand, because the detection steps run without reading the configuration first.
  ctx.settings.rulesPath = "rules\\";
  ctx.settings.fePath = "fe\\";
  c.step(ctx);
  EXPECT_EQ(test.screen, c.screen);
  ctx.log.Close();
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), c.logTail);
  EXPECT_TRUE(ctx.outcome.failed);
  EXPECT_EQ(ctx.settings.areaListSupport, 0);
  EXPECT_EQ(ctx.settings.indexSupport, 0);
}

// The configuration and the index give two lines, the I/O error and then "not found", as they are
// reported when missing. The area list is optional and gives the I/O error alone.
INSTANTIATE_TEST_SUITE_P(
    Names, UnlistedFolderTest,
    ::testing::Values(
        UnlistedCase{"Configuration", ".", ReadConfiguration,
                     ScreenError(words::IoError(4, "TAGMEND.CFG")) +
                         ScreenError(words::NotFound("TAGMEND.CFG")),
                     LogError(words::IoError(4, "TAGMEND.CFG"), kTestClock) +
                         LogError(words::NotFound("TAGMEND.CFG"), kTestClock)},
        UnlistedCase{"AreaList", "rules", [](RunContext& run) { DetectAreaList(run); },
                     ScreenError(words::IoError(4, "FIDOGER.BBS")),
                     LogError(words::IoError(4, "FIDOGER.BBS"), kTestClock)},
        UnlistedCase{"Index", "fe",
                     [](RunContext& run) { DetectOptionalFiles(run, DetectFor::IndexRun); },
                     ScreenError(words::IoError(4, "RULELIST.FE")) +
                         ScreenError(words::NotFound("RULELIST.FE")),
                     LogError(words::IoError(4, "RULELIST.FE"), kTestClock) +
                         LogError(words::NotFound("RULELIST.FE"), kTestClock)}),
    [](const ::testing::TestParamInfo<UnlistedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend
