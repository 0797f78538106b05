// The program as a sysop starts it: banner, usage screen, refusals, quiet
// runs, the log and the exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/e2e.h"
#include "support/status_lines.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

// The 34 blanks reach the column where the descriptions start: "TAGMEND  FILE    " is 17
// characters, "[-F]" 4, and 13 blanks follow. It has to stand before kUsage and kHelp, since
// constants of one source file are initialized in the order of their definitions and both read it.
const std::string kIndent(34, ' ');

// The usage screen as a pipe in the C locale receives it.
const std::string kUsage =
    "Aufruf:\n"
    "\n"
    "TAGMEND  FILE    [-F]             Konvertiert Rules-Files ins FE v1.46 Format.\n" +
    kIndent + "Danach wird die Datei 'RULELIST.FE neu er-\n" + kIndent +
    "stellt, sofern bereits eine Kopie vorgefunden\n" + kIndent + "wurde.\n" +
    "TAGMEND  INDEX   [-P:Days]        Erstellt eine komplette 'RULELIST.FE' ohne\n" + kIndent +
    "die Rules zu ?ndern. Allerdings vergi?t FE\n" + kIndent +
    "alle 'nichtkonformen' Rules bei Eintreffen \n" + kIndent + "neuerer Rules!\n" +
    "<switches>       -F               RULELIST.FE immer erstellen.\n"
    "                 -P:Days          FE interne Funktion f?r die n?"
    "chsten Tage\n" +
    kIndent +
    "ausschalten.\n"
    "\n";

TEST(UsageEndToEnd, NoArgumentsShowBannerAndUsageByteForByteAndLeaveNoLog) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBanner + kUsage);
  // kUsage ends 14 lines, which leaves five for the banner. The fixed number still fails when the
  // banner text changes its length in the program and in kBanner alike.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 19);
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
}

// The longer screen of "--help": the same columns, "-D" beside both modes,
// and lines for the preview and the quiet switch.
const std::string kHelp =
    "Aufruf:\n"
    "\n"
    "TAGMEND  FILE    [-F] [-D]        Konvertiert Rules-Files ins FE v1.46 Format.\n" +
    kIndent + "Danach wird die Datei 'RULELIST.FE neu er-\n" + kIndent +
    "stellt, sofern bereits eine Kopie vorgefunden\n" + kIndent + "wurde.\n" +
    "TAGMEND  INDEX   [-P:Days] [-D]   Erstellt eine komplette 'RULELIST.FE' ohne\n" + kIndent +
    "die Rules zu ?ndern. Allerdings vergi?t FE\n" + kIndent +
    "alle 'nichtkonformen' Rules bei Eintreffen \n" + kIndent + "neuerer Rules!\n" +
    "<switches>       -F               RULELIST.FE immer erstellen.\n"
    "                 -P:Days          FE interne Funktion f?r die n?"
    "chsten Tage\n" +
    kIndent + "ausschalten.\n" +
    "                 -D               Vorschau: zeigt jede ?nderung als Diff,\n" + kIndent +
    "schreibt aber keine Datei (auch kein Log).\n" + kIndent +
    "Errorlevel 3: es g?be etwas zu ?ndern.\n" +
    "                 /Q               Keine Ausgabe auf dem Bildschirm,\n" + kIndent +
    "das Log wird trotzdem geschrieben.\n"
    "\n";

// The parameter is the whole argument list of one run, handed to RunTagmend as it stands.
class HelpFormTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpFormTest, ShowsBannerAndTheLongUsageAndLeavesNoLog) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), GetParam());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, kBanner + kHelp);
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
}

// Each form stands alone on the command line; "--help" beside a mode is a refusal, tested below.
// "--HELP" shows that case does not matter. Without a name generator the cases are numbered 0 to
// 3, so a new form belongs at the end if the old numbers are to stay.
INSTANTIATE_TEST_SUITE_P(Forms, HelpFormTest,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"/?"},
                                           std::vector<std::string>{"-?"},
                                           std::vector<std::string>{"--HELP"}));

TEST(UsageEndToEnd, VersionShowsTheVersionAndTheRightsLineAndLeavesNoLog) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  // Equality over the whole output also proves that no banner comes before these two lines.
  EXPECT_EQ(run.out,
            "tagmend 0.40\n"
            "Copyright (c) 2026 the TAGMEND authors. All rights reserved.\n");
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
}

struct RefusalCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  std::vector<std::string> args;
  // What the refusal shows: the arguments in capitals, joined without blanks, so {"FILE",
  // "--help"} gives "FILE--HELP". The doubled preview gives "FILED", which is "FILE-DD" with one
  // "-D" taken out.
  const char* modeText;
  bool logged;  // a preview writes no log, also when it refuses
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, StaysRefusedWithStatusTwo) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), GetParam().args);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, kBanner + ScreenUnsupported(GetParam().modeText));
  // Compared as a truth value, so a missing log fails the logged cases just as a stray one fails
  // the preview.
  EXPECT_EQ(dir.Exists("TAGMEND.LOG"), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(RefusalCase{"OtherSwitch", {"-X"}, "-X", true},
                      RefusalCase{"HelpWord", {"help"}, "HELP", true},
                      RefusalCase{"HelpWithAMode", {"FILE", "--help"}, "FILE--HELP", true},
                      RefusalCase{"LongerHelp", {"--helpme"}, "--HELPME", true},
                      RefusalCase{"DoubledPreview", {"FILE", "-DD"}, "FILED", false}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(UsageEndToEnd, RefusedParameterAfterTheBannerAndOnlyTheRunHeaderLogged) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "INDEX"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, kBanner + ScreenUnsupported("FILEINDEX"));
  // The log keeps the blank between the arguments that the screen's "FILEINDEX" drops. Equality
  // shows that the refusal itself gets no line there.
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")), kLogHead + LogCall("FILE INDEX"));
}

TEST(UsageEndToEnd, QuietRunPrintsNothingButLogsEverything) {
  TempDir dir;
  const ProgramRun run = RunTagmend(dir.path(), {"/q", "file"});
  EXPECT_EQ(run.exitStatus, 1);  // an empty folder holds no rules file
  EXPECT_EQ(run.out, "");
  const std::string log = MaskLogTimes(dir.Read("TAGMEND.LOG"));
  // The entries are joined into one search text, so they must follow each other directly and in
  // this order. The call is logged in capitals although it was typed as "/q file".
  EXPECT_NE(
      log.find(LogCall("/Q FILE") + LogError(words::NotFound("TAGMEND.CFG")) +
               LogError(words::NotFound("RULELIST.FE")) + LogError("no rules files -> *.RUL")),
      std::string::npos)
      << log;
}

TEST(UsageEndToEnd, Utf8TerminalShowsUmlautsAndColoursWhileNoColorTurnsThemOff) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the rest is compiled but does not run.
  GTEST_SKIP() << "needs a pseudo terminal; a Windows console is not one a test can read back";
#endif
  TempDir dir;
  // LC_ALL overrides the other locale variables, so the host's own language settings cannot change
  // the result.
  const std::map<std::string, std::string> utf8 = {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}};
  const ProgramRun coloured = RunTagmendOnTerminal(dir.path(), {}, utf8);
  EXPECT_EQ(coloured.exitStatus, 0);
  // A hex escape takes in every hex digit that follows it. The "r" here, like the "n" and "t"
  // below, ends it; before a letter from a to f the literal would have to be split.
  EXPECT_NE(coloured.out.find("Utility f\xC3\xBCr FastEcho"), std::string::npos);
  EXPECT_NE(coloured.out.find("\xC3\xA4ndern"), std::string::npos);
  EXPECT_NE(coloured.out.find("vergi\xC3\x9Ft"), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[0;40;97mTAGMEND - FastEcho"), std::string::npos);
  // The reset sequence is four bytes long, so its last occurrence must be the very end of the
  // output: with 100 bytes, at 96. Text after it, or a colour left switched on, fails here.
  EXPECT_EQ(coloured.out.rfind("\x1b[0m"), coloured.out.size() - 4);

  std::map<std::string, std::string> noColor = utf8;
  noColor["NO_COLOR"] = "1";
  const ProgramRun plain = RunTagmendOnTerminal(dir.path(), {"FILE"}, noColor);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  // The square is still sent as UTF-8: NO_COLOR takes away the escape sequences, not the character
  // set. A pipe in the C locale gets "?" in its place.
  EXPECT_NE(plain.out.find("\xE2\x96\xA0 Mode  : FILE"), std::string::npos);
}

}  // namespace
}  // namespace tagmend::testing
