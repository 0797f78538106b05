// The preview switch of the built program: "FILE -D" and "INDEX -D" leave
// every file as it was, show the run's own lines and a diff under each file
// the run would rewrite, and tell by their exit status whether there is
// anything to do. Applying the diffs to the old files gives what a real
// FILE run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "support/e2e.h"
#include "support/shown_diff.h"
#include "support/split.h"
#include "support/stale_temporary.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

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
  // A temporary file of a run that was killed.
  const std::string stale =
      "rules/" + PlantStaleTemporary(preview.At("rules"), "left by a killed run");
  const auto before = Snapshot(preview.path());

  const ProgramRun run = RunTagmend(preview.path(), {"file", "-d"}, kScreenEnv);
  EXPECT_EQ(run.exitStatus, 3) << run.out;
  ExpectUntouchedBut(before, Snapshot(preview.path()), {});
  EXPECT_FALSE(preview.Exists("TAGMEND.LOG"));

  TempDir real;
  CopyExamples(real.path());
  const std::string realStale =
      "rules/" + PlantStaleTemporary(real.At("rules"), "left by a killed run");
  const auto realBefore = Snapshot(real.path());
  const ProgramRun realRun = RunTagmend(real.path(), {"FILE"}, kScreenEnv);
  ASSERT_EQ(realRun.exitStatus, 0) << realRun.out;
  const auto realAfter = Snapshot(real.path());

  std::vector<std::string> lines = ScreenLines(run);
  std::vector<ShownDiff> diffs;
  std::string problem;
  EXPECT_TRUE(TakeShownDiffs(&lines, &diffs, &problem)) << problem;

  // The run's own lines, after the support lines where the run looks, then
  // the index line and the last line of a preview.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), kNothingWritten);
  const std::string support = Shown("\xFE Info  : RULELIST.FE Support");
  const auto looksAt = std::find(lines.begin(), lines.end(), support);
  ASSERT_GE(lines.end() - looksAt, 4) << run.out;
  EXPECT_EQ(
      std::vector<std::string>(looksAt + 1, looksAt + 4),
      (std::vector<std::string>{
          Shown("\xFE Info  : Rules-Files       " + FullPathIn(preview.path(), "rules/*.RUL")),
          Shown("\xFE Info  : FIDOGER.BBS       " +
                FullPathIn(preview.path(), "rules/FIDOGER.BBS")),
          Shown("\xFE Info  : RULELIST.FE       " +
                FullPathIn(preview.path(), "fastecho/RULELIST.FE")),
      }));
  lines.erase(looksAt + 1, looksAt + 4);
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
    if (path == "fastecho/RULELIST.FE" || path == realStale) continue;
    if (!(realAfter.at(path) == state)) rewritten.push_back(path);
  }
  std::vector<std::string> diffed;
  for (ShownDiff& diff : diffs) {
    std::replace(diff.path.begin(), diff.path.end(), '\\', '/');
    diffed.push_back(diff.path);
  }
  std::sort(diffed.begin(), diffed.end());
  EXPECT_EQ(diffed, rewritten);
  EXPECT_EQ(diffed.size(), 5u);
  for (const ShownDiff& diff : diffs) {
    std::vector<std::string> applied;
    EXPECT_TRUE(ApplyShownDiff(ShownLines(before.at(diff.path).bytes), diff, &applied, &problem))
        << diff.path << ": " << problem;
    EXPECT_EQ(applied, ShownLines(realAfter.at(diff.path).bytes)) << diff.path;
  }
  // The real run swept the stale temporary file; the preview did not.
  EXPECT_TRUE(preview.Exists(stale));
  EXPECT_FALSE(real.Exists(realStale));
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
  EXPECT_NE(forced.out.find(ScreenWrite(7) + ScreenIndexChanges(0, 0, 0)), std::string::npos)
      << forced.out;

  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_EQ(dir.Read("TAGMEND.LOG"), log);
}

TEST(PreviewEndToEnd, IndexPreviewWritesNothingAndTellsTheRecords) {
  TempDir dir;
  CopyExamples(dir.path());
  // An INDEX run sweeps the FastEcho folder; a preview leaves it.
  const std::string staleIndex =
      "fastecho/" + PlantStaleTemporary(dir.At("fastecho"), "half an index");
  const auto before = Snapshot(dir.path());
  const ProgramRun run = RunTagmend(dir.path(), {"INDEX", "-D"});
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.out,
            kBanner + kScreenIndexMode + kScreenReadConfig + kScreenIndexSupport +
                ScreenLooksAt("Rules-Files", FullPathIn(dir.path(), "rules/*.RUL")) +
                ScreenLooksAt("RULELIST.FE", FullPathIn(dir.path(), "fastecho/RULELIST.FE")) +
                ScreenWrite(7) +
                ScreenInfo("RULELIST.FE       7 added, 0 removed, 0 changed, header changed") +
                ScreenInfo(words::kNothingWritten));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {});
  EXPECT_FALSE(dir.Exists("TAGMEND.LOG"));
  EXPECT_TRUE(dir.Exists(staleIndex));

  // Once the index is built, the same INDEX run has nothing to do; a changed
  // tag is one changed record.
  ASSERT_EQ(RunTagmend(dir.path(), {"INDEX"}).exitStatus, 0);
  const ProgramRun again = RunTagmend(dir.path(), {"INDEX", "-D"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(again.out.find(ScreenIndexChanges(0, 0, 0)), std::string::npos) << again.out;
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
  EXPECT_NE(run.out.find(ScreenError("no 8.3 name -> toolongname.rul")), std::string::npos);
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

// ---- Where a preview looks --------------------------------------------------

// A rules file in form: a FILE run leaves it, and the lines around the ones
// of where the run looks stay few.
const std::string kInForm = "Area        : GER.B\r\nRule B.\r\n";
const std::string kConfig = "RulesPath rules\\\r\nFEPath   fe\\\r\n";

// Where a case's system stands: `full` gives the full path of a path below
// it (written with "/"), `root` of a path below the root of its drive.
struct Where {
  std::function<std::string(const std::string&)> full;
  std::function<std::string(const std::string&)> root;
  std::string leaf;  // the system folder's own name, which no root holds
};

std::string Standard(const Where&);

// A system and a run, each field named where it is not the default: no area
// list, no index, the standard TAGMEND.CFG, the run in the system's folder,
// names in capitals, exit status 0.
struct LooksAtCase {
  LooksAtCase(const char* caseName, std::vector<std::string> arguments,
              std::function<std::string(const Where&)> shown)
      : name(caseName), args(std::move(arguments)), screen(std::move(shown)) {}
  LooksAtCase& WithAreaList() {
    areaList = true;
    return *this;
  }
  LooksAtCase& WithIndex() {
    index = true;
    return *this;
  }
  LooksAtCase& Config(std::function<std::string(const Where&)> text) {
    config = std::move(text);
    return *this;
  }
  LooksAtCase& FromElsewhere() {
    elsewhere = true;
    return *this;
  }
  LooksAtCase& InSmallLetters() {
    lowerCase = true;
    return *this;
  }
  LooksAtCase& Exits(int status) {
    exitStatus = status;
    return *this;
  }

  const char* name;
  std::vector<std::string> args;
  bool areaList = false;  // rules/FIDOGER.BBS is there
  bool index = false;     // fe/RULELIST.FE is there, as the real INDEX -F run made it
  // TAGMEND.CFG, and whether the run starts in another folder than the
  // system's (its paths then name the system's folder in full).
  std::function<std::string(const Where&)> config = Standard;
  bool elsewhere = false;
  bool lowerCase = false;  // the area list and the index are named in small letters
  int exitStatus = 0;
  // The screen after the banner and the Mode and Read lines.
  std::function<std::string(const Where&)> screen;
};

class PreviewLooksAtTest : public ::testing::TestWithParam<LooksAtCase> {};

// Before its first file, a preview names the rules files it lists, the
// area list (FILE) and the index, each as the system reaches it, and what is
// there: every path of TAGMEND.CFG, relative or absolute, typed as meant
// or with a blank too few. It writes nothing, its log included.
TEST_P(PreviewLooksAtTest, ShowsTheFullPathsBeforeTheFirstFile) {
  const LooksAtCase& c = GetParam();
  TempDir sys;
  TempDir elsewhere;
  sys.MakeDir("rules");
  sys.MakeDir("fe");
  sys.Write("TAGMEND.CFG", kConfig);
  sys.Write("rules/B.RUL", kInForm);
  if (c.areaList) {
    sys.Write(c.lowerCase ? "rules/fidoger.bbs" : "rules/FIDOGER.BBS",
              "B.RUL        GER.B - the b area\r\n");
  }
  if (c.index) {
    ASSERT_EQ(RunTagmend(sys.path(), {"INDEX", "-F"}).exitStatus, 0);
  }
  if (c.lowerCase) {
    // Made anew (Wine keeps a name's letters through a rename that changes
    // nothing else).
    const std::string index = sys.Read("fe/RULELIST.FE");
    std::filesystem::remove(sys.At("fe/RULELIST.FE"));
    sys.Write("fe/rulelist.fe", index);
  }
  const std::string leaf = std::filesystem::path(sys.path()).filename().string();
#ifdef _WIN32
  const std::string drive = sys.path().substr(0, 2);
  const Where where{
      [&sys](const std::string& relative) { return FullPathIn(sys.path(), relative); },
      [drive](const std::string& relative) { return FullPathIn(drive, relative); }, leaf};
#else
  const Where where{
      [&sys](const std::string& relative) { return FullPathIn(sys.path(), relative); },
      [](const std::string& relative) { return "/" + relative; }, leaf};
#endif
  const TempDir& here = c.elsewhere ? elsewhere : sys;
  here.Write("TAGMEND.CFG", c.config(where));
  const std::string log = here.Read("TAGMEND.LOG");
  const auto before = Snapshot(sys.path());

  const ProgramRun run = RunTagmend(here.path(), c.args);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
  const bool file = c.args[0] == "FILE";
  EXPECT_EQ(run.out, kBanner + (file ? kScreenFileMode : kScreenIndexMode) + kScreenReadConfig +
                         c.screen(where) + ScreenInfo(words::kNothingWritten));
  ExpectUntouchedBut(before, Snapshot(sys.path()), {});
  EXPECT_EQ(here.Read("TAGMEND.LOG"), log);
  EXPECT_EQ(here.Exists("TAGMEND.LOG"), c.index && !c.elsewhere);
}

std::string Standard(const Where&) {
  return kConfig;
}

// The lines of the three places, each found (an empty state) or not.
std::string LooksAt(const Where& w, const std::string& areaList, const std::string& index) {
  return ScreenLooksAt("Rules-Files", w.full("rules/*.RUL")) +
         ScreenLooksAt("FIDOGER.BBS", w.full("rules/FIDOGER.BBS"), areaList) +
         ScreenLooksAt("RULELIST.FE", w.full("fe/RULELIST.FE"), index);
}

const std::string kBInForm = ScreenCheck("B.RUL", words::kOk) + ScreenReport(1, 0, 0, 0);
const std::string kIndexMissing = ScreenError(words::NotFound("RULELIST.FE"));

INSTANTIATE_TEST_SUITE_P(
    Places, PreviewLooksAtTest,
    ::testing::Values(
        LooksAtCase("AllThere", {"FILE", "-D"},
                    [](const Where& w) {
                      return kScreenAreaListSupport + kScreenIndexSupport + LooksAt(w, "", "") +
                             kBInForm;
                    })
            .WithAreaList()
            .WithIndex(),
        LooksAtCase("NeitherThere", {"FILE", "-D"},
                    [](const Where& w) {
                      return kIndexMissing + LooksAt(w, words::kNotThere, words::kNotThere) +
                             kBInForm;
                    }),
        // "-F" makes the missing index, and so does a FILE run that found
        // the area list, once it rewrites a file.
        LooksAtCase("IndexMadeByForce", {"FILE", "-D", "-F"},
                    [](const Where& w) {
                      return kIndexMissing + LooksAt(w, words::kNotThere, words::kNewFile) +
                             ScreenCheck("B.RUL", words::kOk) + ScreenWrite(1) +
                             ScreenIndexChanges(1, 0, 0, words::kNewFile) +
                             ScreenReport(1, 0, 0, 0);
                    })
            .Exits(3),
        LooksAtCase("IndexMadeWithTheAreaList", {"FILE", "-D"},
                    [](const Where& w) {
                      return kScreenAreaListSupport + kIndexMissing +
                             LooksAt(w, "", words::kNewFile) + kBInForm;
                    })
            .WithAreaList(),
        // The file's own spelling, as the run opens it.
        LooksAtCase("FoundInSmallLetters", {"FILE", "-D"},
                    [](const Where& w) {
                      return kScreenAreaListSupport + kScreenIndexSupport +
                             ScreenLooksAt("Rules-Files", w.full("rules/*.RUL")) +
                             ScreenLooksAt("FIDOGER.BBS", w.full("rules/fidoger.bbs")) +
                             ScreenLooksAt("RULELIST.FE", w.full("fe/rulelist.fe")) + kBInForm;
                    })
            .WithAreaList()
            .WithIndex()
            .InSmallLetters(),
        // An INDEX run uses no area list.
        LooksAtCase("IndexRun", {"INDEX", "-D"},
                    [](const Where& w) {
                      return kScreenIndexSupport +
                             ScreenLooksAt("Rules-Files", w.full("rules/*.RUL")) +
                             ScreenLooksAt("RULELIST.FE", w.full("fe/RULELIST.FE")) +
                             ScreenWrite(1) + ScreenIndexChanges(0, 0, 0);
                    })
            .WithAreaList()
            .WithIndex(),
        LooksAtCase("IndexRunWithoutTheIndex", {"INDEX", "-D"},
                    [](const Where& w) {
                      return kIndexMissing + ScreenLooksAt("Rules-Files", w.full("rules/*.RUL")) +
                             ScreenLooksAt("RULELIST.FE", w.full("fe/RULELIST.FE"),
                                           words::kNotThere);
                    }),
        // Absolute paths, from another folder: the same places.
        LooksAtCase("AbsolutePaths", {"FILE", "-D"},
                    [](const Where& w) {
                      return kScreenAreaListSupport + kScreenIndexSupport + LooksAt(w, "", "") +
                             kBInForm;
                    })
            .WithAreaList()
            .WithIndex()
            .Config([](const Where& w) {
              return "RulesPath " + w.full("rules/") + "\r\nFEPath   " + w.full("fe/") + "\r\n";
            })
            .FromElsewhere(),
        // "FEPath D:\FE\" with a blank too few is "\FE\": a folder in the
        // root, on the drive of the current folder, where nothing is.
        LooksAtCase("FolderPathWithABlankTooFew", {"FILE", "-D"},
                    [](const Where& w) {
                      return kIndexMissing + ScreenLooksAt("Rules-Files", w.full("rules/*.RUL")) +
                             ScreenLooksAt("FIDOGER.BBS", w.full("rules/FIDOGER.BBS"),
                                           words::kNotThere) +
                             ScreenLooksAt("RULELIST.FE", w.root(w.leaf + "/RULELIST.FE"),
                                           words::kNotThere) +
                             kBInForm;
                    })
            .Config([](const Where& w) {
              return "RulesPath rules\\\r\nFEPath D:\\" + w.leaf + "\\\r\n";
            }),
        // A rules path without its separator is a name prefix in the
        // current folder: the lines show it, the area list included (whose
        // name, missing, the run looks for in capitals).
        LooksAtCase("RulesPathWithoutItsSeparator", {"FILE", "-D"},
                    [](const Where& w) {
                      return kScreenIndexSupport +
                             ScreenLooksAt("Rules-Files", w.full("rules*.RUL")) +
                             ScreenLooksAt("FIDOGER.BBS", w.full("RULESFIDOGER.BBS"),
                                           words::kNotThere) +
                             ScreenLooksAt("RULELIST.FE", w.full("fe/RULELIST.FE")) +
                             ScreenError(words::NoRulesFiles("rules")) + ScreenReport(0, 0, 0, 0);
                    })
            .WithAreaList()
            .WithIndex()
            .Config([](const Where&) {
              return std::string("RulesPath rules\r\nFEPath   fe\\\r\n");
            })
            .Exits(1)),
    [](const ::testing::TestParamInfo<LooksAtCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend::testing
