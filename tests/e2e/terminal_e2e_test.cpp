// What reaches a terminal that is not set for UTF-8: only printable ASCII, so
// no byte of a file or a name can act as a control sequence there.
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

TEST(TerminalEndToEnd, EightBitTerminalGetsOnlyPrintableAsciiWhateverTheDataHolds) {
  TempDir dir;
  // C1 controls (9Bh opens a control sequence, 9Dh an operating system
  // command on an 8-bit terminal), C0 controls and CP437 letters.
  const std::string hostile =
      "x\x9b"
      "2J\x9d"
      "0;title\x07\x1b[31m\x84\xff";
  dir.Write("TAGMEND.CFG", "RulesPath rules\\\r\n" + hostile + "\r\n");
  dir.MakeDir("rules");
  dir.Write("rules/A.RUL", "Area: a\r\nModerator of this echo" + hostile + ": x\r\n");
  dir.Write("rules/b" + hostile + ".rul", "");
  const ProgramRun run =
      RunTagmendOnTerminal(dir.path(), {"FILE"}, {{"LC_ALL", "C"}, {"TERM", "xterm"}});
  EXPECT_EQ(run.exitStatus, 1);
  const std::string shown = "x?2J?0;title??[31m??";
  EXPECT_NE(run.out.find("Error : unknown line -> " + shown), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Error : no 8.3 name -> b" + shown + ".rul"), std::string::npos);
  EXPECT_NE(run.out.find("f?r FastEcho"), std::string::npos);
  // Colour sequences and the beep (standard error is the terminal too) are
  // the program's own; between them every byte is printable ASCII or a line
  // end. The data's own BEL was shown as "?" above.
  std::string text;
  for (size_t i = 0; i < run.out.size(); ++i) {
    if (run.out.compare(i, 5, "\x1b[0;4") == 0 || run.out.compare(i, 4, "\x1b[0m") == 0) {
      i = run.out.find('m', i);
      continue;
    }
    text += run.out[i];
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE((byte >= 0x20 && byte <= 0x7e) || c == '\r' || c == '\n' || c == '\a')
        << "byte " << static_cast<int>(byte) << " reached the terminal";
  }
}

}  // namespace
}  // namespace tagmend::testing
