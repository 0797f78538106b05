/*
 * Checks the command-line driver from raw arguments through to screen text, log file and exit
 * status. Most driver tests build a DriverRun, which pairs a folder of its own with a test
 * platform; Run executes the driver inside that folder, and the test then reads the platform's
 * output, the files left behind and the context. Arguments, clock and input files therefore have
 * to be set before Run, and ctx is null until Run has been called. Other tests call CutSwitches,
 * InfoRequestOf and CommandTail directly, which pins down the parsing steps without a full run.
 */
#include "app/run_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fault_injector.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FaultInjector;
using testing::kLogHead;
using testing::kScreenFileMode;
using testing::kScreenIndexMode;
using testing::kTestClock;
using testing::LogCall;
using testing::LogError;
using testing::PlatformOp;
using testing::ScopedCurrentDir;
using testing::ScreenError;
using testing::ScreenUnsupported;
using testing::TempDir;
using testing::TestPlatform;
namespace words = testing::words;

// One run of the driver in a fresh folder.
struct DriverRun {
  TempDir dir;
  TestPlatform platform;
  // Declared last, so it is destroyed first, before the platform it was built from and before the
  // folder.
  std::unique_ptr<RunContext> ctx;

  explicit DriverRun(std::vector<std::string> args) { platform.arguments = std::move(args); }
  // The driver names TAGMEND.LOG without a folder, so the current directory has to be the
  // temporary one for as long as RunDriver works. Calling Run again builds a new context but keeps
  // the folder and the platform, so files and screen text from the earlier run are still there.
  void Run() {
    ScopedCurrentDir cwd(dir.path());
    ctx = std::make_unique<RunContext>(platform);
    RunDriver(*ctx);
  }
  std::string Log() const { return dir.Read("TAGMEND.LOG"); }
};

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // Looked for anywhere in the screen text, so the banner and later messages don't matter.
  std::string screenLine;  // the line the dispatch shows ("" for none)
  bool force;
  int16_t holdDays;
  // Only 2 is compared exactly; 0 here means "anything but 2", because a mode that was accepted
  // may still end in an error of its own in an empty folder.
  int exitStatus;
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, DispatchesAndReadsSwitches) {
  const CommandCase& c = GetParam();
  DriverRun run(c.args);
  run.Run();
  // Searching for an empty string succeeds on any text, so a quiet run needs its own exact
  // comparison.
  if (c.screenLine.empty()) {
    EXPECT_EQ(run.platform.screen, "");  // a quiet run
  } else {
    EXPECT_NE(run.platform.screen.find(c.screenLine), std::string::npos) << run.platform.screen;
  }
  EXPECT_EQ(run.ctx->settings.force, c.force);
  EXPECT_EQ(run.ctx->settings.holdDays, c.holdDays);
  EXPECT_EQ(ExitStatus(*run.ctx) == 2, c.exitStatus == 2);
}

// The arguments are joined with blanks and upper-cased, the switches are cut, and what is left
// without its blanks must be a mode. "-FILE" loses "-F" and leaves ILE, which is refused. A
// hold-days value ends at a blank: "-P: 5" sets 0 and leaves the 5 behind, giving INDEX5. Cutting
// goes by the text of the first switch found, so a repeated "-P:3" vanishes while "-P:9" after
// "-P:5" stays and is refused. Halves go to the even number (1.5 and 2.5 both give 2), and values
// outside int16_t are held at its limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{"SmallLetters", {"file"}, kScreenFileMode, 0, 0, 0},
        CommandCase{"BlanksRemoved", {"F", "ILE"}, kScreenFileMode, 0, 0, 0},
        CommandCase{"TwoKeywords", {"FILE", "INDEX"}, ScreenUnsupported("FILEINDEX"), 0, 0, 2},
        CommandCase{"Help", {"help"}, ScreenUnsupported("HELP"), 0, 0, 2},
        CommandCase{"ForceInsideWord", {"-FILE"}, ScreenUnsupported("ILE"), 1, 0, 2},
        CommandCase{"TabIsNoSeparator", {"INDEX\t-F"}, ScreenUnsupported("INDEX?"), 1, 0, 2},
        CommandCase{"QuietGlued", {"FILE/Q"}, "", 0, 0, 0},
        CommandCase{"BareHoldDays", {"INDEX", "-P:"}, kScreenIndexMode, 0, 0, 0},
        CommandCase{"BlankAfterColon", {"INDEX", "-P:", "5"}, ScreenUnsupported("INDEX5"), 0, 0, 2},
        CommandCase{"TrailingLetter", {"INDEX", "-P:7X"}, kScreenIndexMode, 0, 7, 0},
        CommandCase{"HalfRoundsUp", {"INDEX", "-P:1.5"}, kScreenIndexMode, 0, 2, 0},
        CommandCase{"HalfRoundsToEven", {"INDEX", "-P:2.5"}, kScreenIndexMode, 0, 2, 0},
        CommandCase{"Negative", {"INDEX", "-P:-3"}, kScreenIndexMode, 0, -3, 0},
        CommandCase{"Exponent", {"INDEX", "-P:1E2"}, kScreenIndexMode, 0, 100, 0},
        CommandCase{"HeldAbove", {"INDEX", "-P:99999"}, kScreenIndexMode, 0, 32767, 0},
        CommandCase{"HeldBelow", {"INDEX", "-P:-1e9"}, kScreenIndexMode, 0, -32768, 0},
        CommandCase{"NoRadixPrefix", {"INDEX", "-P:&H10"}, kScreenIndexMode, 0, 0, 0},
        CommandCase{"SecondSwitchRefused",
                    {"INDEX", "-P:5", "-P:9"},
                    ScreenUnsupported("INDEX-P:9"),
                    0,
                    5,
                    2},
        CommandCase{"SameSwitchTwice", {"INDEX", "-P:3", "-P:3"}, kScreenIndexMode, 0, 3, 0},
        CommandCase{"SwitchesAnyOrder", {"-f", "-p:4", "index"}, kScreenIndexMode, 1, 4, 0}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

// ---- The preview switch and the screens of their own ----------------------

struct SwitchCase {
  const char* name;
  const char* command;  // upper-cased, as the driver hands it over
  bool quiet;
  bool force;
  bool preview;
  int16_t holdDays;
  const char* modeText;
};

class CutSwitchesTest : public ::testing::TestWithParam<SwitchCase> {};

// The order of cutting shows in the results. In "FILE -/QD" the "/Q" goes first, which joins the
// dash and the D into a "-D" that is then cut as well. In "INDEX -P:-D7" the "-D" goes before the
// hold days are read, so they are read from "-P:7" and give 7. Changing that order would change
// which commands are accepted.
TEST_P(CutSwitchesTest, CutsEachSwitchInItsTurn) {
  const SwitchCase& c = GetParam();
  const CommandSwitches switches = CutSwitches(c.command);
  EXPECT_EQ(switches.quiet, c.quiet);
  EXPECT_EQ(switches.force, c.force);
  EXPECT_EQ(switches.preview, c.preview);
  EXPECT_EQ(switches.holdDays, c.holdDays);
  EXPECT_EQ(switches.modeText, c.modeText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutSwitchesTest,
    ::testing::Values(SwitchCase{"Preview", "FILE -D", false, 0, 1, 0, "FILE"},
                      SwitchCase{"PreviewFirst", "-D INDEX", false, 0, 1, 0, "INDEX"},
                      SwitchCase{"PreviewGlued", "FILE-D/Q", true, 0, 1, 0, "FILE"},
                      SwitchCase{"EveryOccurrence", "FILE -D -D", false, 0, 1, 0, "FILE"},
                      // One "-D" cut out of "-DD" leaves a D in the mode text.
                      SwitchCase{"DoubledIsRefused", "FILE -DD", false, 0, 1, 0, "FILED"},
                      SwitchCase{"AfterTheQuietSwitch", "FILE -/QD", true, 0, 1, 0, "FILE"},
                      SwitchCase{"AfterTheForceSwitch", "FILE -F-D", false, 1, 1, 0, "FILE"},
                      SwitchCase{"ForceTakesItsDash", "-FD FILE", false, 1, 0, 0, "DFILE"},
                      SwitchCase{"BeforeTheHoldDays", "INDEX -P:-D7", false, 0, 1, 7, "INDEX"},
                      SwitchCase{"OtherLetter", "FILE -X", false, 0, 0, 0, "FILE-X"}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

struct InfoCase {
  const char* name;
  const char* command;
  InfoRequest request;
};

class InfoRequestTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoRequestTest, OnlyTheWholeCommandLineAsksForIt) {
  EXPECT_EQ(InfoRequestOf(GetParam().command), GetParam().request);
}

// Blanks are dropped before the comparison, so "-- HELP " still matches, but the rest has to be
// equal as a whole: one more switch, a mode or extra letters give None, and the text then counts
// as an ordinary command.
INSTANTIATE_TEST_SUITE_P(Cases, InfoRequestTest,
                         ::testing::Values(InfoCase{"Help", "--HELP", InfoRequest::Help},
                                           InfoCase{"SlashQuestionMark", "/?", InfoRequest::Help},
                                           InfoCase{"DashQuestionMark", "-?", InfoRequest::Help},
                                           InfoCase{"BlanksAside", "-- HELP ", InfoRequest::Help},
                                           InfoCase{"Version", "--VERSION", InfoRequest::Version},
                                           InfoCase{"WithAMode", "FILE --HELP", InfoRequest::None},
                                           InfoCase{"WithASwitch", "--HELP /Q", InfoRequest::None},
                                           InfoCase{"WordAlone", "HELP", InfoRequest::None},
                                           InfoCase{"Longer", "--HELPME", InfoRequest::None},
                                           InfoCase{"OneDash", "-VERSION", InfoRequest::None},
                                           InfoCase{"Empty", "", InfoRequest::None}),
                         [](const ::testing::TestParamInfo<InfoCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(RunDriverTest, VersionIsTwoLinesAndNoLog) {
  // Mixed case on purpose: the request is matched in upper case, so the driver has to convert the
  // argument first.
  DriverRun run({"--Version"});
  run.Run();
  // The version screen, byte for byte.
  EXPECT_EQ(run.platform.screen,
            "tagmend 0.40\n"
            "Copyright (c) 2026 the TAGMEND authors. All rights reserved.\n");
  EXPECT_FALSE(run.dir.Exists("TAGMEND.LOG"));
  EXPECT_EQ(ExitStatus(*run.ctx), 0);
}

// Whatever else the command asks, a preview writes no log.
TEST(RunDriverTest, PreviewRunsLeaveNoLog) {
  struct PreviewRun {
    std::vector<std::string> args;
    int exitStatus;  // -1: not looked at (an empty folder is the modes' to judge)
  };
  // "-D" alone leaves no mode text and ends with 0. "-DD" leaves FILED, which is refused with 2,
  // yet the preview switch was still seen, so even the refusal goes unlogged.
  for (const PreviewRun& c : {PreviewRun{{"FILE", "-D"}, -1}, PreviewRun{{"-d", "index"}, -1},
                              PreviewRun{{"-D"}, 0}, PreviewRun{{"FILE", "-DD"}, 2}}) {
    DriverRun run(c.args);
    run.Run();
    // Stricter than looking for the log: the folder must hold no file of any kind.
    EXPECT_TRUE(testing::FolderNames(run.dir.path()).empty()) << c.args[0];
    if (c.exitStatus >= 0) {
      EXPECT_EQ(ExitStatus(*run.ctx), c.exitStatus) << c.args[0];
    }
  }
}

TEST(RunDriverTest, NoArgumentsOrBlanksShowUsageAndLeaveNoLog) {
  // Arguments made only of blanks must count as no arguments, not as an unknown mode.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"   ", " "}}) {
    DriverRun run(args);
    run.Run();
    EXPECT_FALSE(run.dir.Exists("TAGMEND.LOG"));
    EXPECT_NE(run.platform.screen.find("Aufruf:\n"), std::string::npos);
    EXPECT_EQ(ExitStatus(*run.ctx), 0);
  }
}

TEST(RunDriverTest, RunHeaderRecordsTheCommandBeforeSwitchesAreCut) {
  DriverRun run({"index", "-p:7", "/q"});
  // The seconds are 9 and the last field is 73; the header is expected to show 12:05:10, so the
  // time is rounded up and not simply cut off.
  run.platform.clock = {2026, 3, 30, 12, 5, 9, 73};
  run.Run();
  EXPECT_EQ(run.platform.screen, "");
  const std::string log = run.Log();
  // The + 2 keeps the CR LF in the compared piece, so the log's first line must match including
  // its line end.
  EXPECT_EQ(log.substr(0, log.find("\r\n") + 2), kLogHead);
  // The leading CR LF makes sure that the entry starts a line of its own.
  EXPECT_NE(log.find("\r\n" + LogCall("INDEX -P:7 /Q", "12:05:10")), std::string::npos) << log;
}

// An argument may hold any byte but NUL. A CR or LF in it must not break the
// log's run header into lines that read like entries of their own.
TEST(RunDriverTest, LineBreaksInTheCommandStayInsideTheLogLine) {
  DriverRun run({"FILE\n! 12:00:00  Error : forged", "x\ry\r\n"});
  run.Run();
  const std::string log = run.Log();
  EXPECT_NE(log.find("\r\n" + LogCall("FILE?! 12:00:00  ERROR : FORGED X?Y??", kTestClock)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  // Every line of the log ends in CR LF; no CR or LF stands alone.
  for (size_t i = 0; i < log.size(); ++i) {
    // A CR as the very last byte fails here too, since reading a std::string at its size gives a
    // NUL.
    if (log[i] == '\r') {
      EXPECT_EQ(log[i + 1], '\n') << i;
    }
    if (log[i] == '\n') {
      EXPECT_EQ(log[i - 1], '\r') << i;
    }
  }
}

// FEPath "rules\A.RUL" NUL "\": the index goes to no file, and never over A.RUL.
TEST(RunDriverTest, AConfiguredPathWithANulByteWritesNoFileBeforeIt) {
  DriverRun run({"FILE", "-F"});
  run.dir.MakeDir("rules");
  // The length is passed because a plain literal would end at the NUL byte. The two lines take 18
  // and 24 bytes, 42 together, so the number must change along with the text.
  run.dir.Write("TAGMEND.CFG",
                std::string("RulesPath rules\\\r\nFEPath   rules\\A.RUL\0\\\r\n", 42));
  // The file must exist beforehand: a path cut short at the NUL would name exactly this file, and
  // overwriting it would show.
  run.dir.Write("rules/A.RUL", "Area        : A\r\n");
  run.Run();
  EXPECT_EQ(run.dir.Read("rules/A.RUL"), "Area        : A\r\n");
  EXPECT_NE(run.platform.screen.find(ScreenError(words::IoError(3, "RULELIST.FE"))),
            std::string::npos)
      << run.platform.screen;
  EXPECT_EQ(ExitStatus(*run.ctx), 1);
}

TEST(RunDriverTest, QuietRunWritesTheWholeLogAndNothingOnScreen) {
  DriverRun loud({"FILE"});
  loud.Run();
  DriverRun quiet({"FILE", "/Q"});
  quiet.Run();
  EXPECT_EQ(quiet.platform.screen, "");
  EXPECT_NE(loud.platform.screen, "");
  // Not const, because the recorded command is edited below. If "FILE /Q" were missing from the
  // log, replace would throw std::out_of_range and the test would fail there.
  std::string quietLog = quiet.Log();
  const std::string loudLog = loud.Log();
  // The logs differ only in the command recorded.
  quietLog.replace(quietLog.find("FILE /Q"), 7, "FILE");
  EXPECT_EQ(quietLog, loudLog);
  EXPECT_NE(loudLog.find(LogError(words::NotFound("TAGMEND.CFG"), kTestClock)), std::string::npos);
}

TEST(RunDriverTest, TwoRunsLeaveTwoRunHeaders) {
  DriverRun run({"FILE"});
  run.Run();
  // The same DriverRun is used again so that the second run finds the first one's log in the
  // folder.
  run.platform.arguments = {"INDEX"};
  run.platform.screen.clear();
  run.Run();
  const std::string log = run.Log();
  const size_t first = log.find(LogCall("FILE", kTestClock));
  const size_t second = log.find(LogCall("INDEX", kTestClock));
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The first run's error must stand before the second header, so the second run adds to the log
  // and doesn't replace it. A missing error fails as well, because npos is larger than any
  // position.
  EXPECT_LT(log.find(LogError(words::NotFound("RULELIST.FE"), kTestClock)), second);
}

TEST(RunDriverTest, UnwritableLogIsReportedAndTheRunGoesOn) {
  DriverRun run({"FILE"});
  run.dir.MakeDir("TAGMEND.LOG");  // a folder where the log should be
  run.Run();
  // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
  // message depends on the system.
  EXPECT_EQ(run.platform.errors.rfind("tagmend: cannot write TAGMEND.LOG: ", 0), 0u)
      << run.platform.errors;
  // One line end means one message for the whole run, not one for each attempt to write.
  EXPECT_EQ(std::count(run.platform.errors.begin(), run.platform.errors.end(), '\n'), 1);
  EXPECT_NE(run.platform.screen.find(kScreenFileMode), std::string::npos);
  EXPECT_EQ(ExitStatus(*run.ctx), 1);
}

TEST(RunDriverTest, LogFolderThatCannotBeListedIsReportedOnceTheConsoleIsOpen) {
  TempDir dir;
  TestPlatform test;
  test.arguments = {"FILE"};
  // DriverRun passes its platform straight to the context, so this test does the setup by hand to
  // put the injector in between. Output still arrives in test, which is where the screen is read.
  FaultInjector platform(test);
  // Only the first listing fails: the one that looks for the log.
  platform.On(PlatformOp::ListDirectory).Nth(1).Fail(4, "Too many open files");
  ScopedCurrentDir cwd(dir.path());
  RunContext ctx(platform);
  RunDriver(ctx);
  const std::string error = words::IoError(4, "TAGMEND.LOG");
  // The error stands right after the banner's end, before the mode.
  EXPECT_NE(test.screen.find("reserved.\n\n" + ScreenError(error) + kScreenFileMode),
            std::string::npos)
      << test.screen;
  // The two entries are joined into one search text, so the error must follow the run header
  // directly. It also shows that the log is still written after its folder could not be listed.
  EXPECT_NE(dir.Read("TAGMEND.LOG").find(LogCall("FILE", kTestClock) + LogError(error, kTestClock)),
            std::string::npos);
  EXPECT_EQ(ExitStatus(ctx), 1);
}

// With utf8 set, C3 BC is one character and becomes the CP437 byte 81; the euro sign has no place
// in CP437, and FF is not valid UTF-8, so each becomes a single question mark. Without utf8 the
// bytes pass through unchanged. The letters stay small in both cases, so CommandTail only joins
// and converts, and upper-casing is a later step.
TEST(RunDriverTest, ArgumentsInUtf8BecomeCp437) {
  TestPlatform platform;
  platform.utf8 = true;
  platform.arguments = {"f\xC3\xBCr", "\xE2\x82\xAC", "\xFF"};
  EXPECT_EQ(CommandTail(platform), "f\x81r ? ?");
  platform.utf8 = false;
  EXPECT_EQ(CommandTail(platform), "f\xC3\xBCr \xE2\x82\xAC \xFF");
}

}  // namespace
}  // namespace tagmend
