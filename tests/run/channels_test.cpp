/*
 * Pins down the exact bytes that the screen and log channels of a run produce. The helpers for
 * times, zones, tabs and numbers are run directly or against a channel that gathers its output in
 * a string. The console tests put a TestPlatform under a RunContext, open the console, set the
 * colour scheme and then compare what has gathered in the platform's screen. That order matters,
 * as terminal flag and environment are set before the console opens. The log test writes to a real
 * file and counts the appends.
 */
#include "run/channels.h"

#include <gtest/gtest.h>

#include "run/messages.h"
#include "run/screens.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::FaultInjector;
using testing::PlatformOp;
using testing::TestPlatform;

// A channel that keeps what it is given.
class StringChannel : public Channel {
 public:
  // Holds line ends as "|", so one string comparison shows both the text and where its lines
  // break.
  std::string text;

 protected:
  void Emit(const std::string& t) override { text += t; }
  void EmitLineEnd() override { text += "|"; }
};

// Hundredths of 50 and more round the second up, and the carry runs through minutes and hours:
// 23:59:59.50 becomes 00:00:00, not 24:00:00. At 49 they are simply dropped.
TEST(TimeTextTest, RoundsHundredthsAndWrapsAtMidnight) {
  EXPECT_EQ(TimeTextAt({2026, 1, 1, 12, 5, 9, 73}), "12:05:10");
  EXPECT_EQ(TimeTextAt({2026, 1, 1, 12, 5, 9, 49}), "12:05:09");
  EXPECT_EQ(TimeTextAt({2026, 1, 1, 23, 59, 59, 50}), "00:00:00");
  EXPECT_EQ(TimeTextAt({2026, 1, 1, 9, 59, 59, 50}), "10:00:00");
}

// Zones start at columns 0, 14, 28 and so on. A channel that already stands on a zone start moves
// a whole zone on, so column 28 gets 14 blanks, while column 13 needs just 1.
TEST(ZoneStepTest, AdvancesToTheNextFourteenColumnZone) {
  for (const auto& [column, blanks] : {std::pair{0, 14}, {13, 1}, {28, 14}, {29, 13}}) {
    StringChannel channel;
    channel.Write(std::string(static_cast<size_t>(column), 'x'));
    ZoneStep(channel);
    EXPECT_EQ(channel.text.size(), static_cast<size_t>(column + blanks)) << column;
    EXPECT_EQ(channel.column(), column + blanks);
  }
}

// TabTo counts columns from 1: after "abc", a tab to 6 adds two blanks and the X lands in the
// sixth place. The line then stands beyond column 3, so the second call ends it and pads two
// blanks on a new one.
TEST(TabToTest, PadsToTheColumnOrEndsALineThatStandsBeyond) {
  StringChannel channel;
  channel.Write("abc");
  TabTo(channel, 6);
  channel.Write("X");
  EXPECT_EQ(channel.text, "abc  X");
  TabTo(channel, 3);
  EXPECT_EQ(channel.text, "abc  X|  ");
}

// A number that is not negative has a blank where the minus would stand. WriteNumber adds the
// trailing blank itself; NumberText gives the same field without it. The two int16_t limits are
// included because -32768 has no positive counterpart in that type.
TEST(NumberTest, SignPositionDigitsAndTrailingBlank) {
  for (const auto& [n, field] : {std::pair<int16_t, const char*>{0, " 0 "},
                                 {5, " 5 "},
                                 {-1, "-1 "},
                                 {-32768, "-32768 "},
                                 {32767, " 32767 "}}) {
    StringChannel channel;
    WriteNumber(channel, n);
    EXPECT_EQ(channel.text, field);
    EXPECT_EQ(NumberText(n) + " ", field);
  }
}

// The marker counts at the end of the terminal name: "vt100-m" is monochrome, while "monoterm",
// which begins with the word, keeps the colour table.
TEST(ColorSchemeTest, MonochromeTableByTerminalName) {
  for (const auto& [term, mono] : {std::pair<const char*, bool>{"xterm-mono", true},
                                   {"vt100-m", true},
                                   {"xterm-256color", false},
                                   {"", false},
                                   {"monoterm", false}}) {
    TestPlatform platform;
    platform.env["TERM"] = term;
    RunContext ctx(platform);
    SetupColorScheme(ctx);
    EXPECT_EQ(ctx.colors.slots, (mono ? kMonochromeDisplayScheme : kColorDisplayScheme).slots)
        << term;
  }
  const ColorScheme& m = kMonochromeDisplayScheme;
  for (ColorSlot slot :
       {ColorSlot::Yellow, ColorSlot::White, ColorSlot::LightGreen, ColorSlot::Cyan}) {
    EXPECT_EQ(m[slot], 15);
  }
  EXPECT_EQ(m[ColorSlot::LightCyan], 7);
  EXPECT_EQ(m[ColorSlot::LightBlue], 9);
  EXPECT_EQ(m[ColorSlot::LightRed], 12);
}

// PC colours keep blue in bit 0 and red in bit 2, ANSI the other way round, so 1 becomes 34 and 4
// becomes 31. Colours from 8 up use the bright range: 12 is 8 + 4 and gives 91.
TEST(ColorSequenceTest, MapsPcColoursToAnsi) {
  EXPECT_EQ(ColorSequence(0), "\x1b[0;40;30m");   // black
  EXPECT_EQ(ColorSequence(7), "\x1b[0;40;37m");   // light gray
  EXPECT_EQ(ColorSequence(8), "\x1b[0;40;90m");   // dark gray
  EXPECT_EQ(ColorSequence(15), "\x1b[0;40;97m");  // white
  EXPECT_EQ(ColorSequence(1), "\x1b[0;40;34m");   // blue
  EXPECT_EQ(ColorSequence(4), "\x1b[0;40;31m");   // red
  EXPECT_EQ(ColorSequence(6), "\x1b[0;40;33m");   // brown
  EXPECT_EQ(ColorSequence(11), "\x1b[0;40;96m");  // light cyan
  EXPECT_EQ(ColorSequence(12), "\x1b[0;40;91m");  // light red
  EXPECT_EQ(ColorSequence(14), "\x1b[0;40;93m");  // yellow
}

struct ColorUseCase {
  const char* name;
  bool terminal;
  const char* noColor;
  const char* term;
  bool escapes;
};

class ColorUseTest : public ::testing::TestWithParam<ColorUseCase> {};

TEST_P(ColorUseTest, EscapesOnlyOnAColourTerminal) {
  const ColorUseCase& c = GetParam();
  TestPlatform platform;
  platform.stdoutTerminal = c.terminal;
  platform.env["NO_COLOR"] = c.noColor;
  platform.env["TERM"] = c.term;
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  ShowBanner(ctx);
  CloseChannels(ctx);
  EXPECT_EQ(platform.screen.find('\x1b') != std::string::npos, c.escapes);
  if (c.escapes) {
    // The reset sequence is 4 bytes long, so this proves that it is the very last output and the
    // terminal gets its own colours back.
    EXPECT_EQ(platform.screen.rfind("\x1b[0m"), platform.screen.size() - 4);
    // A search with rfind from position 0 can match at the start only, which makes it a test for a
    // prefix.
    EXPECT_EQ(platform.screen.rfind("\x1b[0;40;37m\n\x1b[0;40;97mTAGMEND - ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorUseTest,
                         ::testing::Values(ColorUseCase{"Terminal", true, "", "xterm", true},
                                           ColorUseCase{"Pipe", false, "", "xterm", false},
                                           ColorUseCase{"NoColor", true, "1", "xterm", false},
                                           ColorUseCase{"EmptyNoColor", true, "", "xterm", true},
                                           ColorUseCase{"DumbTerminal", true, "", "dumb", false}),
                         [](const ::testing::TestParamInfo<ColorUseCase>& p) {
                           return std::string(p.param.name);
                         });

// The console remembers the colour in force: the second White adds no bytes. When opened as quiet
// it also drops the banner and the closing reset, even on a terminal.
TEST(ConsoleTest, RepeatedColourEmitsNothingAndQuietEmitsNothingAtAll) {
  TestPlatform platform;
  platform.stdoutTerminal = true;
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  SetColor(ctx, ColorSlot::White);
  SetColor(ctx, ColorSlot::White);
  SetColor(ctx, ColorSlot::Yellow);  // 15 on a monochrome display, 14 here
  EXPECT_EQ(platform.screen, "\x1b[0;40;97m\x1b[0;40;93m");

  TestPlatform quietPlatform;
  quietPlatform.stdoutTerminal = true;
  RunContext quiet(quietPlatform);
  OpenConsole(quiet, true);
  SetupColorScheme(quiet);
  ShowBanner(quiet);
  CloseChannels(quiet);
  EXPECT_EQ(quietPlatform.screen, "");
}

TEST(RenderForScreenTest, DataBytesNeverReachTheTerminalAsControls) {
  // The explicit length of 7 is needed, as the text holds a NUL at which a plain literal would
  // end.
  const std::string data("A\0\x1b\x07\x7f\x81\xfe", 7);
  // For UTF-8, control bytes become the signs that code page 437 shows for them, such as an arrow
  // for 1Bh, and NUL becomes a blank. Without UTF-8, each of the five bytes outside printable
  // ASCII turns into one question mark.
  EXPECT_EQ(RenderForScreen(data, true),
            "A \xE2\x86\x90\xE2\x80\xA2\xE2\x8C\x82\xC3\xBC\xE2\x96\xA0");
  EXPECT_EQ(RenderForScreen(data, false), std::string("A ?????"));
  // C1 controls (CSI 9Bh, OSC 9Dh) never reach an 8-bit terminal raw.
  EXPECT_EQ(RenderForScreen("\x9b"
                            "2J\x9d"
                            "0;x",
                            false),
            "?2J?0;x");
}

TEST(BannerTest, ShowsTheUmlautsOnAUtf8Terminal) {
  TestPlatform platform;
  platform.utf8 = true;
  RunContext ctx(platform);
  OpenConsole(ctx, false);
  SetupColorScheme(ctx);
  ShowBanner(ctx);
  ShowUsage(ctx);
  ConsoleStatusLine(ctx, ColorSlot::White, "Mode  : ", ColorSlot::White, "FILE");
  CloseChannels(ctx);
  const std::string& s = platform.screen;
  EXPECT_NE(s.find("Utility f\xC3\xBCr FastEcho"), std::string::npos);
  EXPECT_NE(s.find("\xC3\xA4ndern"), std::string::npos);
  EXPECT_NE(s.find("vergi\xC3\x9Ft"), std::string::npos);
  // The bullet a UTF-8 terminal shows, byte for byte.
  EXPECT_NE(s.find("\xE2\x96\xA0 Mode  : FILE\n"), std::string::npos);
}

// Write only gathers text and End sends it, so three writes make one append. The second End has
// nothing gathered and still yields an empty line. The 26 bytes are 10 of text, 12 of name and two
// line ends of 2; the NUL goes into the log unchanged.
TEST(LogTest, EachFinishedLineIsOneWriteWithCrLf) {
  testing::TempDir dir;
  TestPlatform test;
  FaultInjector platform(test);
  RunContext ctx(platform);
  ASSERT_TRUE(ctx.log.Open(dir.At("TAGMEND.LOG")));
  ctx.log.Write("+ ");
  ctx.log.Write("Check : ");
  ctx.log.Write(std::string("FOO.RUL\0    ", 12));
  ctx.log.End();
  ctx.log.End();
  ctx.log.Close();
  // Each finished line reached the file as one write.
  EXPECT_EQ(platform.calls(PlatformOp::Append), 2);
  // The channel's own bytes, as written above, not a status line of a run.
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), std::string("+ Check : FOO.RUL\0    \r\n\r\n", 26));
}

}  // namespace
}  // namespace tagmend
