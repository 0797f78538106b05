// The preview switch of the built program: "FILE -D" and "INDEX -D" leave
// every file as it was, show the run's own lines and a diff under each file
// the run would rewrite, and tell by their exit status whether there is
// anything to do. Applying the diffs to the old files gives what a real
// FILE run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "support/e2e.h"
#include "support/split.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

// A temporary file of a run that can never be running: no system gives a
// process this number (Linux stops far below it, Windows numbers by fours).
const std::string kStale = "rules/.tagmend-999999999-5ea1ed";

#ifdef _WIN32
// A Windows program's screen, as the test reads it, is the C-locale form.
const std::map<std::string, std::string> kScreenEnv = {};

std::vector<std::string> ScreenLines(const ProgramRun& run) {
  return SplitAt(run.out, "\n");
}

// A line of a file as the screen lines above show it.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b == 0 ? ' ' : (b >= 0x20 && b < 0x7F) ? c : '?');
  }
  return out;
}
#else
// In a UTF-8 locale every CP437 byte but NUL comes back from its character.
const std::map<std::string, std::string> kScreenEnv = {{"LC_ALL", "C.UTF-8"}};

std::string FromUtf8Screen(const std::string& utf8) {
  static const std::map<char32_t, char> bytes = [] {
    std::map<char32_t, char> table;
    for (int b = 1; b < 256; ++b) {
      table[Cp437Glyph(static_cast<unsigned char>(b))] = static_cast<char>(b);
    }
    return table;
  }();
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(bytes.at(c));
    i += length;
  }
  return out;
}

std::vector<std::string> ScreenLines(const ProgramRun& run) {
  std::vector<std::string> lines = SplitAt(run.out, "\n");
  for (std::string& line : lines) line = FromUtf8Screen(line);
  return lines;
}

std::string Shown(const std::string& bytes) {
  std::string out = bytes;
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}
#endif

// One diff of the screen: the path it names and its hunks, each a header's
// four numbers and its lines.
struct Hunk {
  size_t oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
  std::vector<std::string> lines;
};
struct ShownDiff {
  std::string path;  // as the run names it, '\' turned into '/'
  std::vector<Hunk> hunks;
};

// "-a,b" or "-a" (a count of 1) after the given sign.
bool ReadRange(const std::string& text, size_t* at, char sign, size_t* start, size_t* count) {
  if (*at >= text.size() || text[*at] != sign) return false;
  size_t end = 0;
  *start = std::stoul(text.substr(*at + 1), &end);
  *at += 1 + end;
  *count = 1;
  if (*at < text.size() && text[*at] == ',') {
    *count = std::stoul(text.substr(*at + 1), &end);
    *at += 1 + end;
  }
  return true;
}

// Takes the diffs out of the screen lines; what is left are the run's lines.
std::vector<ShownDiff> TakeDiffs(std::vector<std::string>* lines) {
  std::vector<ShownDiff> diffs;
  std::vector<std::string> rest;
  for (size_t i = 0; i < lines->size(); ++i) {
    const std::string& line = (*lines)[i];
    if (line.rfind("--- ", 0) != 0) {
      rest.push_back(line);
      continue;
    }
    ShownDiff diff;
    diff.path = line.substr(4);
    EXPECT_EQ(lines->at(++i), "+++ " + diff.path + " (mended)");
    std::replace(diff.path.begin(), diff.path.end(), '\\', '/');
    while (i + 1 < lines->size() && (*lines)[i + 1].rfind("@@ ", 0) == 0) {
      const std::string& header = (*lines)[++i];
      Hunk hunk;
      size_t at = 3;
      EXPECT_TRUE(ReadRange(header, &at, '-', &hunk.oldStart, &hunk.oldCount)) << header;
      ++at;
      EXPECT_TRUE(ReadRange(header, &at, '+', &hunk.newStart, &hunk.newCount)) << header;
      EXPECT_EQ(header.substr(at), " @@");
      size_t olds = 0;
      size_t news = 0;
      while (olds < hunk.oldCount || news < hunk.newCount) {
        const std::string& body = lines->at(++i);
        hunk.lines.push_back(body);
        olds += body[0] != '+';
        news += body[0] != '-';
      }
      EXPECT_EQ(olds, hunk.oldCount);
      EXPECT_EQ(news, hunk.newCount);
      diff.hunks.push_back(hunk);
    }
    EXPECT_FALSE(diff.hunks.empty()) << diff.path;
    diffs.push_back(diff);
  }
  *lines = rest;
  return diffs;
}

// The test's own applier: every context and removed line must be the old
// file's; the result is the new file's lines.
std::vector<std::string> Applied(const std::vector<std::string>& old,
                                 const std::vector<Hunk>& hunks) {
  std::vector<std::string> out;
  size_t next = 0;
  for (const Hunk& hunk : hunks) {
    const size_t from = hunk.oldCount == 0 ? hunk.oldStart : hunk.oldStart - 1;
    EXPECT_LE(next, from);
    while (next < from) out.push_back(old.at(next++));
    for (const std::string& line : hunk.lines) {
      const std::string text = line.substr(1);
      if (line[0] == '+') {
        out.push_back(text);
        continue;
      }
      EXPECT_EQ(old.at(next), text);
      if (line[0] == ' ') out.push_back(text);
      ++next;
    }
  }
  while (next < old.size()) out.push_back(old[next++]);
  return out;
}

// A file's lines as the screen shows them; every file here ends its lines in CR LF.
std::vector<std::string> ShownLines(const std::string& bytes) {
  std::vector<std::string> lines = SplitAt(bytes, "\r\n");
  for (std::string& line : lines) line = Shown(line);
  return lines;
}

// Lines as the screen shows them ("\xFE " is the bullet of a status line).
const std::string kNothingWritten = Shown("\xFE Info  : Vorschau, keine Datei geschrieben");

TEST(PreviewEndToEnd, FilePreviewOfTheExamplesWritesNothingAndItsDiffsGiveTheRealRun) {
  TempDir preview;
  CopyExamples(preview.path());
  preview.Write(kStale, "left by a killed run");
  const auto before = Snapshot(preview.path());

  const ProgramRun run = RunTagmend(preview.path(), {"file", "-d"}, kScreenEnv);
  EXPECT_EQ(run.exitStatus, 3) << run.out;
  ExpectUntouchedBut(before, Snapshot(preview.path()), {});
  EXPECT_FALSE(preview.Exists("TAGMEND.LOG"));

  TempDir real;
  CopyExamples(real.path());
  real.Write(kStale, "left by a killed run");
  const auto realBefore = Snapshot(real.path());
  const ProgramRun realRun = RunTagmend(real.path(), {"FILE"}, kScreenEnv);
  ASSERT_EQ(realRun.exitStatus, 0) << realRun.out;
  const auto realAfter = Snapshot(real.path());

  std::vector<std::string> lines = ScreenLines(run);
  const std::vector<ShownDiff> diffs = TakeDiffs(&lines);

  // The run's own lines, then the index line and the last line of a preview.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), kNothingWritten);
  const std::string indexLine =
      Shown("\xFE Info  : RULELIST.FE       7 added, 0 removed, 0 changed, header changed");
  const auto indexAt = std::find(lines.begin(), lines.end(), indexLine);
  ASSERT_NE(indexAt, lines.end()) << run.out;
  EXPECT_EQ(*(indexAt - 1), Shown("\xFE Write : RULELIST.FE       7 Rules"));
  lines.erase(indexAt);
  lines.pop_back();
  EXPECT_EQ(lines, ScreenLines(realRun));

  // One diff per file the real run rewrote, each under that file's line.
  std::vector<std::string> rewritten;
  for (const auto& [path, state] : realBefore) {
    if (path == "fastecho/RULELIST.FE" || path == kStale) continue;
    if (!(realAfter.at(path) == state)) rewritten.push_back(path);
  }
  std::vector<std::string> diffed;
  for (const ShownDiff& diff : diffs) diffed.push_back(diff.path);
  std::sort(diffed.begin(), diffed.end());
  EXPECT_EQ(diffed, rewritten);
  EXPECT_EQ(diffed.size(), 5u);
  for (const ShownDiff& diff : diffs) {
    EXPECT_EQ(Applied(ShownLines(before.at(diff.path).bytes), diff.hunks),
              ShownLines(realAfter.at(diff.path).bytes))
        << diff.path;
  }
  // The real run swept the stale temporary file; the preview did not.
  EXPECT_TRUE(preview.Exists(kStale));
  EXPECT_FALSE(real.Exists(kStale));
}

TEST(PreviewEndToEnd, DiffOfARewrittenFileByteForByte) {
  TempDir dir;
  CopyExamples(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "-D"}, kScreenEnv);
  const std::vector<std::string> lines = ScreenLines(run);
  const auto at = std::find(lines.begin(), lines.end(),
                            Shown("\xFE Check : DEUTSCH.RUL       Tag replaced Modified "));
  ASSERT_NE(at, lines.end()) << run.out;
  const std::vector<std::string> diff(at + 1, at + 16);
  EXPECT_EQ(diff, (std::vector<std::string>{
                      "--- rules\\DEUTSCH.RUL",
                      "+++ rules\\DEUTSCH.RUL (mended)",
                      "@@ -1,7 +1,7 @@",
                      "-AREA        : GER.TALK",
                      "-Thema:Plaudern auf Deutsch",
                      "-Moderator       : Hans Meier, 2:240/5678",
                      "-Sprache   : Deutsch",
                      Shown("-CoModerator: Grete M\x81ller"),
                      "+Area        : GER.TALK",
                      "+Description :Plaudern auf Deutsch",
                      "+Moderator   : Hans Meier, 2:240/5678",
                      "+Sprache     : Deutsch",
                      Shown("+Co-Moderator: Grete M\x81ller"),
                      " ",
                      " Keine Werbung. Sprache: Deutsch.",
                  }));
  EXPECT_EQ(*(at + 16), Shown("\xFE Check : FIDO_GER.RUL      Modified "));
}

// Twice mended (the first run gives AUTO.RUL its header, the second puts
// its tag in capitals), the examples need nothing more.
TEST(PreviewEndToEnd, MendedSystemShowsNoDiffAndExitsZeroAlsoWithTheSameIndex) {
  TempDir dir;
  CopyExamples(dir.path());
  ASSERT_EQ(RunTagmend(dir.path(), {"FILE"}).exitStatus, 0);
  ASSERT_EQ(RunTagmend(dir.path(), {"FILE"}).exitStatus, 0);
  const std::string log = dir.Read("TAGMEND.LOG");
  const auto before = Snapshot(dir.path());

  const ProgramRun check = RunTagmend(dir.path(), {"FILE", "-D", "/Q"});
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.out, "");
  const ProgramRun shown = RunTagmend(dir.path(), {"FILE", "-D"});
  EXPECT_EQ(shown.exitStatus, 0);
  EXPECT_EQ(shown.out.find("\n--- "), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("Write : "), std::string::npos) << shown.out;
  // "-F" would write the index again: the very bytes it holds.
  const ProgramRun forced = RunTagmend(dir.path(), {"FILE", "-D", "-F"});
  EXPECT_EQ(forced.exitStatus, 0);
  EXPECT_NE(forced.out.find("? Write : RULELIST.FE       7 Rules\n"
                            "? Info  : RULELIST.FE       0 added, 0 removed, 0 changed\n"),
            std::string::npos)
      << forced.out;

  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), log);
}

TEST(PreviewEndToEnd, IndexPreviewWritesNothingAndTellsTheRecords) {
  TempDir dir;
  CopyExamples(dir.path());
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"INDEX", "-D"});
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.out,
            kBanner +
                "? Mode  : INDEX\n"
                "? Read  : TAGMEND.CFG\n"
                "? Info  : RULELIST.FE Support\n"
                "? Write : RULELIST.FE       7 Rules\n"
                "? Info  : RULELIST.FE       7 added, 0 removed, 0 changed, header changed\n"
                "? Info  : Vorschau, keine Datei geschrieben\n");
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));

  // Once the index is built, the same INDEX run has nothing to do; a changed
  // tag is one changed record.
  ASSERT_EQ(RunTagmend(dir.path(), {"INDEX"}).exitStatus, 0);
  const ProgramRun again = RunTagmend(dir.path(), {"INDEX", "-D"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(again.out.find("? Info  : RULELIST.FE       0 added, 0 removed, 0 changed\n"),
            std::string::npos)
      << again.out;
  dir.Write("rules/ORPHAN.RUL", "Area: orphan\r\n");
  const ProgramRun changed = RunTagmend(dir.path(), {"INDEX", "-D"});
  EXPECT_EQ(changed.exitStatus, 3);
  EXPECT_NE(changed.out.find("? Info  : RULELIST.FE       0 added, 0 removed, 1 changed"),
            std::string::npos)
      << changed.out;
}

// Something that cannot be done wins over "would change": a cron check
// that meets an error says so.
TEST(PreviewEndToEnd, AnErrorWinsOverAChangeAndQuietShowsNothing) {
  TempDir dir;
  CopyExamples(dir.path());
  dir.Write("rules/toolongname.rul", "Area        : X\r\n");
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"FILE", "-D"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("? Error : no 8.3 name -> toolongname.rul\n"), std::string::npos);
  EXPECT_NE(run.out.find("\n--- rules\\DEUTSCH.RUL\n"), std::string::npos);

  std::remove(dir.At("rules/toolongname.rul").c_str());
  const ProgramRun quiet = RunTagmend(dir.path(), {"/Q", "FILE", "-D"});
  EXPECT_EQ(quiet.exitStatus, 3);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  auto expected = before;
  expected.erase("rules/toolongname.rul");
  ExpectUntouchedBut(expected, Snapshot(dir.path()), {});
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
}

TEST(PreviewEndToEnd, RemovedLinesLightRedAddedLinesLightGreenOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a pseudo terminal; a Windows console is not one a test can read back";
#endif
  TempDir dir;
  CopyExamples(dir.path());
  const ProgramRun run =
      RunTagmendOnTerminal(dir.path(), {"FILE", "-D"}, {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}});
  EXPECT_EQ(run.exitStatus, 3);
  // PC colour 12 is ANSI bright red (91), 10 bright green (92), 7 gray (37).
  EXPECT_NE(run.out.find("+++ rules\\lower.rul (mended)\n"
                         "@@ -1,4 +1,4 @@\n"
                         "\x1b[0;40;91m-Area        : ger.lower case\n"
                         "\x1b[0;40;92m+Area        : GER.LOWERCASE\n"
                         "\x1b[0;40;37m Description : Tag in small letters with a blank\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tagmend::testing
