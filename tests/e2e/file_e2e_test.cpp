// FILE runs of the built program: the screen and the log byte for byte,
// rewritten files with their old times, and the example system twice over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "index/index_reader.h"
#include "support/e2e.h"
#include "support/files.h"
#include "support/status_lines.h"
#include "support/system_state.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

// Holds one NUL byte. Written inside a longer literal, the byte would cut the text short when it
// turns into a std::string, so the expected log is joined around this string instead.
std::string Nul() {
  return std::string(1, '\0');
}

// The folder has neither a configuration nor an index. Both gaps are shown as errors, yet the run
// still works on the rules files beside it and ends with 0.
TEST(FileEndToEnd, TwoFilesShowTheirStatusLinesAndTheReportByteForByte) {
  TempDir dir;
  dir.Write("ALT_BINA.RUL", "Area        : ALT.BINARIES.GER\r\nDescription : Binaries\r\n");
  // The keyword is not padded to the 12 columns before the colon, so the header gets rewritten.
  // There is no area line and no area list either, so the name stays unknown, and one file earns
  // both messages.
  dir.Write("FOO.RUL", "Moderator: Someone\r\n\r\nNo area line here.\r\n");
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0);

  // The whole screen and log spelled out byte for byte, as a sysop sees
  // them: on the screen the NUL of a short stored name shows as a blank.
  EXPECT_EQ(run.out,
            kBanner +
                "? Mode  : FILE\n"
                "? Error : TAGMEND.CFG nicht gefunden\n"
                "? Error : RULELIST.FE nicht gefunden\n"
                "? Check : ALT_BINA.RUL      Ok\n"
                "? Check : FOO.RUL           Modified Name not found, please check manual!\n"
                "? Report: Ok                1 \n"
                "          Changed           1 \n"
                "          Auto-Created      0 \n"
                "          Skipped           1 \n");

  // The log ends its lines with CR LF, the screen with LF alone. The name field keeps its width:
  // FOO.RUL is 7 bytes, the NUL and 14 blanks make 22, just as the 12 bytes of ALT_BINA.RUL and 10
  // blanks do.
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n"
            "# hh:mm:ss  Aufruf: FILE\r\n"
            "! hh:mm:ss  Error : TAGMEND.CFG nicht gefunden\r\n"
            "! hh:mm:ss  Error : RULELIST.FE nicht gefunden\r\n"
            "+ hh:mm:ss  Check : ALT_BINA.RUL          Ok\r\n"
            "+ hh:mm:ss  Check : FOO.RUL" +
                Nul() +
                "              Modified Name not found, please check manual!\r\n"
                "+ hh:mm:ss  Report: Ok                    1 \r\n"
                "                    Changed               1 \r\n"
                "                    Auto-Created          0 \r\n"
                "                    Skipped               1 \r\n"
                " \r\n");
  // "Moderator" has 9 letters and gets 3 blanks to reach column 12. The blank line and the text
  // after it stay as they were.
  EXPECT_EQ(dir.Read("FOO.RUL"), "Moderator   : Someone\r\n\r\nNo area line here.\r\n");
  // A plain FILE run does not create an index where none was; the test with -f below covers the
  // forced case.
  EXPECT_FALSE(dir.Exists("RULELIST.FE"));
}

// The example system after one FILE run.
const std::map<std::string, std::string> kMendedExamples = {
    {"rules/ALT_BINA.RUL",
     "Area        : ALT.BINARIES.GER\r\nDescription : Binaries in German\r\n"
     "Moderator   : Erika Mustermann, 2:240/1234\r\n" +
         std::string(78, '-') + "\r\n\r\nOnly uuencoded files, please. No chain letters.\r\n"},
    {"rules/AUTO.RUL",
     "Area        : ger.auto\r\nDescription : Area list tag in small letters\r\n"
     "Rulesfile   : AUTO.RUL    \r\nComment     : Auto-Created by TAGMEND v0.40\r\n" +
         std::string(78, '-') +
         "\r\nThis file has no header either; the area list gives it one.\r\n"},
    {"rules/DEUTSCH.RUL",
     "Area        : GER.TALK\r\nDescription :Plaudern auf Deutsch\r\n"
     "Moderator   : Hans Meier, 2:240/5678\r\nSprache     : Deutsch\r\n"
     "Co-Moderator: Grete M\x81ller\r\n\r\nKeine Werbung. Sprache: Deutsch.\r\n"},
    {"rules/FIDO_GER.RUL",
     "Area        : FIDO.GER\r\nDescription : Allgemeine Diskussion\r\n"
     "Moderator   : Max Mustermann, 2:2499/100\r\nLanguage    :  Deutsch\r\n\r\n"
     "Bitte bleibt freundlich.\r\n"},
    {"rules/lower.rul",
     "Area        : GER.LOWERCASE\r\nDescription : Tag in small letters with a blank\r\n\r\n"
     "FastEcho wants the tag in capitals.\r\n"},
    {"rules/NOAREA.RUL",
     "Area        : GER.NOAREA\r\nDescription : Area without a header line\r\n"
     "Rulesfile   : NOAREA.RUL  \r\nComment     : Auto-Created by TAGMEND v0.40\r\n" +
         std::string(78, '-') + "\r\nRules of an area whose header got lost.\r\nBe nice.\r\n"},
};

// The three runs share one folder, each starting from what the run before left, so their order
// matters. The first mends the six listed files, the second changes AUTO.RUL alone, the third
// changes nothing.
TEST(FileEndToEnd, ExampleSystemIsMendedWithItsTimesAndASecondRunFindsItInOrder) {
  TempDir dir;
  CopyExamples(dir.path());
  // ORPHAN.RUL has no entry in kMendedExamples, so its own bytes from before the run serve as the
  // expected text.
  const std::string orphan = dir.Read("rules/ORPHAN.RUL");
  std::map<std::string, FileTime> before;
  // The times must be read before the first run; afterwards there would be nothing left to compare
  // with.
  for (const auto& [file, text] : kMendedExamples) before[file] = ExactMtime(dir.At(file));

  const ProgramRun first = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(first.exitStatus, 0) << first.out;
  for (const auto& [file, text] : kMendedExamples) {
    EXPECT_EQ(dir.Read(file), text) << file;
    // A mended file has new bytes but keeps its old modification time, down to the fraction of a
    // second.
    EXPECT_EQ(ExactMtime(dir.At(file)), before[file]) << file;
  }
  EXPECT_EQ(dir.Read("rules/ORPHAN.RUL"), orphan);

  // The second run: every file with an area line is in order, except the
  // area list's small-letter tag, which this run brings into FastEcho's form.
  const FileTime autoTime = ExactMtime(dir.At("rules/AUTO.RUL"));
  const ProgramRun second = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(second.exitStatus, 0);
  // The names are given as the screen shows them: the file on disk is rules/lower.rul, its status
  // line says LOWER.RUL.
  for (const char* name :
       {"ALT_BINA.RUL", "DEUTSCH.RUL", "FIDO_GER.RUL", "LOWER.RUL", "NOAREA.RUL"}) {
    EXPECT_NE(second.out.find(ScreenCheck(name, words::kOk)), std::string::npos) << name << "\n"
                                                                                 << second.out;
  }
  // The first run took the tag ger.auto from the area list as it stood there. Now it is an area
  // line of the file itself, and as such it is put into capitals.
  EXPECT_NE(second.out.find("Check : AUTO.RUL          UCase for FE Modified \n"),
            std::string::npos);
  EXPECT_NE(second.out.find("Check : ORPHAN.RUL        Name not found, please check manual!\n"),
            std::string::npos);
  for (const auto& [file, text] : kMendedExamples) {
    if (file != "rules/AUTO.RUL") {
      EXPECT_EQ(dir.Read(file), text) << file;
    }
  }
  // 24 bytes are exactly the first line: 14 up to the tag, 8 for GER.AUTO and 2 for CR LF.
  EXPECT_EQ(dir.Read("rules/AUTO.RUL").substr(0, 24), "Area        : GER.AUTO\r\n");
  EXPECT_EQ(ExactMtime(dir.At("rules/AUTO.RUL")), autoTime);

  // A third run has nothing left to do.
  const ProgramRun third = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(third.out.find("Modified"), std::string::npos) << third.out;
  EXPECT_EQ(third.out.find("Write : "), std::string::npos);
}

// With -f the index is written although none is there. The mode is given in small letters here, so
// this also pins that its case does not matter.
TEST(FileEndToEnd, ForcedIndexOfTheExamplesRoundTrips) {
  TempDir dir;
  CopyExamples(dir.path());
  std::filesystem::remove(dir.At("fastecho/RULELIST.FE"));
  // Without the area list AUTO.RUL and NOAREA.RUL cannot be given a header, which is why their
  // tags are empty below. With the list in place they would be auto-created.
  std::filesystem::remove(dir.At("rules/FIDOGER.BBS"));
  const ProgramRun run = RunTagmend(dir.path(), {"-f", "file"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  const DecodedIndex index = DecodeRulesIndex(dir.Read("fastecho/RULELIST.FE"));
  ASSERT_TRUE(index.valid);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The entries follow the order of the file names, not of the tags, and files without a tag keep
  // their place with an empty one. The name lower.rul is stored in capitals.
  EXPECT_EQ(index.entries, (Pairs{{"ALT.BINARIES.GER", "ALT_BINA.RUL"},
                                  {"", "AUTO.RUL"},
                                  {"GER.TALK", "DEUTSCH.RUL"},
                                  {"FIDO.GER", "FIDO_GER.RUL"},
                                  {"GER.LOWERCASE", "LOWER.RUL"},
                                  {"", "NOAREA.RUL"},
                                  {"", "ORPHAN.RUL"}}));
}

// One mended file is enough for the index to be written, even where it holds
// the records the run would give it already: the write brings the stamp
// (the newest rules file's time) up to date, and the screen and the log say
// so. Every other test with one changed file starts from a stale index,
// which is written for that alone.
TEST(FileEndToEnd, OneMendedFileWritesAnIndexThatHoldsItsRecordsAlready) {
  TempDir dir;
  MakeSystem(dir, {{"FOO.RUL", "Area: GER.FOO\r\nRules of foo.\r\n"}});
  // The records the table gives, under a stamp of long ago.
  dir.Write("fe/RULELIST.FE", MakeIndexImage({{"GER.FOO", "FOO.RUL"}}, 0x0000, 0x0021));
  SetOldTime(dir.At("fe/RULELIST.FE"));
  const auto before = Snapshot(dir.path());

  const ProgramRun run = RunTagmend(dir.path(), {"FILE"}, {{"TZ", "UTC"}});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + kScreenReadConfig + kScreenIndexSupport +
                         ScreenCheck("FOO.RUL", words::kModified) + ScreenWrite(1) +
                         ScreenReport(0, 1, 0, 0));
  EXPECT_EQ(MaskLogTimes(dir.Read("TAGMEND.LOG")),
            kLogHead + LogCall("FILE") + LogReadConfig() + LogIndexSupport() +
                LogCheck("FOO.RUL", words::kModified) + LogWrite(1) + LogReport(0, 1, 0, 0));
  ExpectUntouchedBut(before, Snapshot(dir.path()), {"rules/FOO.RUL", "fe/RULELIST.FE"});
  EXPECT_EQ(dir.Read("rules/FOO.RUL"), "Area        : GER.FOO\r\nRules of foo.\r\n");
  // The rules file kept its time, 2001-02-03 04:05:06 UTC: the stamp's time
  // word is 04:05:06 (4 << 11 | 5 << 5 | 6 / 2), its date word 2001-02-03
  // ((2001 - 1980) << 9 | 2 << 5 | 3).
  EXPECT_EQ(dir.Read("fe/RULELIST.FE"), MakeIndexImage({{"GER.FOO", "FOO.RUL"}}, 0x20A3, 0x2A43));
}

// Replacing a file by renaming another over it needs no write permission on the file itself, so
// the read-only mode has to be respected on purpose. This test pins that.
TEST(FileEndToEnd, ReadOnlyFileIsLeftAloneAndTheRunSaysSo) {
  TempDir dir;
  // The tag is in small letters, so the run has a reason to write; a file already in order would
  // never meet the read-only mode.
  dir.Write("LOCKED.RUL", "Area: fido.ger\r\n");
  ::chmod(dir.At("LOCKED.RUL").c_str(), 0444);
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 1);
  // The mending step is named first, then the error stands where "Modified" would be.
  EXPECT_NE(run.out.find("Check : LOCKED.RUL        UCase for FE File I/O-Error: 5 \n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(dir.Read("LOCKED.RUL"), "Area: fido.ger\r\n");
}

// The area list may name a rules file twice: the first line for the name
// decides, even when a later one would do better, and the files of a run
// are all looked up in the same list.
TEST(FileEndToEnd, FirstAreaListLineForANameWins) {
  TempDir dir;
  dir.Write("ONE.RUL", "Rules of one.\r\n");
  dir.Write("TWO.RUL", "Rules of two.\r\n");
  dir.Write("THREE.RUL", "Rules of three.\r\n");
  // The files are handled in the order ONE, THREE, TWO, but the list starts with TWO. A search
  // that went on from the last hit instead of from the top would give TWO.RUL the tag
  // STILL.NOT.TWO. The first line for THREE.RUL has no dash and yields no name, and the good line
  // further down must not make up for it.
  dir.Write("FIDOGER.BBS",
            "; Echo areas\r\n"
            "TWO.RUL      NOT.TWO - second file, first line\r\n"
            "ONE.RUL      FIRST.ONE - first line\r\n"
            "THREE.RUL    no dash on the first line\r\n"
            "ONE.RUL      SECOND.ONE - second line\r\n"
            "TWO.RUL      STILL.NOT.TWO - second file, second line\r\n"
            "THREE.RUL    THREE - a good line after it\r\n");
  // An empty file is enough for the run to write an index over it.
  dir.Write("RULELIST.FE", "");
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  EXPECT_EQ(run.exitStatus, 0) << run.out;
  // The report counts 0 in order, 2 changed, 2 auto-created and 1 skipped: an auto-created header
  // counts as a change too, so three files add up to 5. The index still takes in all 3, the
  // skipped one included.
  EXPECT_EQ(run.out, kBanner + kScreenFileMode + ScreenError(words::NotFound("TAGMEND.CFG")) +
                         kScreenAreaListSupport + kScreenIndexSupport +
                         ScreenCheck("ONE.RUL", words::kAutoAdded) +
                         ScreenCheck("THREE.RUL", words::kNameNotFound) +
                         ScreenCheck("TWO.RUL", words::kAutoAdded) + ScreenWrite(3) +
                         ScreenReport(0, 2, 2, 1));
  const std::string tail =
      "Comment     : Auto-Created by TAGMEND v0.40\r\n" + std::string(78, '-') + "\r\n";
  // The new header goes in front of the old text, which follows the dashes unchanged. The file
  // name is padded to 12 characters, so ONE.RUL is followed by 5 blanks.
  EXPECT_EQ(dir.Read("ONE.RUL"),
            "Area        : FIRST.ONE\r\nDescription : first line\r\n"
            "Rulesfile   : ONE.RUL     \r\n" +
                tail + "Rules of one.\r\n");
  EXPECT_EQ(dir.Read("TWO.RUL"),
            "Area        : NOT.TWO\r\nDescription : second file, first line\r\n"
            "Rulesfile   : TWO.RUL     \r\n" +
                tail + "Rules of two.\r\n");
  EXPECT_EQ(dir.Read("THREE.RUL"), "Rules of three.\r\n");
  const DecodedIndex index = DecodeRulesIndex(dir.Read("RULELIST.FE"));
  ASSERT_TRUE(index.valid);
  EXPECT_EQ(index.entries,
            (std::vector<std::pair<std::string, std::string>>{
                {"FIRST.ONE", "ONE.RUL"}, {"", "THREE.RUL"}, {"NOT.TWO", "TWO.RUL"}}));
}

// Names count as they are, never by a short alias a Windows volume gives
// them: "eq=x.RUL" (alias like "EQ_X~2ZG.RUL") is no 8.3 name, and "X.RULE"
// (alias like "X~~~~K3D.RUL") is no rules file at all.
TEST(FileEndToEnd, NamesNotIn83FormAreReportedAndAliasesNeverCount) {
  TempDir dir;
  // The small x makes this body need mending. A file that still holds these bytes after the run
  // was therefore not rewritten, which the loop below relies on.
  const std::string body = "Area        : x\r\nText.\r\n";
  for (const char* name : {"long_name_here.rul", "eq=x.RUL", "X.RULE", "OK.RUL"}) {
    dir.Write(name, body);
  }
  dir.Write("RULELIST.FE", "");  // an index there is rebuilt
  const ProgramRun run = RunTagmend(dir.path(), {"FILE"});
  // The two names that are refused turn the exit status to 1, although OK.RUL is mended and the
  // index is written.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find(ScreenError("no 8.3 name -> eq=x.RUL")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(ScreenError("no 8.3 name -> long_name_here.rul")), std::string::npos)
      << run.out;
  // X.RULE is passed over in silence: it gets neither a status line nor an error.
  EXPECT_EQ(run.out.find("X.RULE"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("~"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Check : OK.RUL            UCase for FE Modified \n"), std::string::npos)
      << run.out;
  for (const char* name : {"long_name_here.rul", "eq=x.RUL", "X.RULE"}) {
    EXPECT_EQ(dir.Read(name), body) << name;
  }
  const DecodedIndex index = DecodeRulesIndex(dir.Read("RULELIST.FE"));
  ASSERT_TRUE(index.valid) << run.out;
  // Refused names stay out of the index as well; the tag of the one entry is already the capital
  // X.
  EXPECT_EQ(index.entries, (std::vector<std::pair<std::string, std::string>>{{"X", "OK.RUL"}}));
}

}  // namespace
}  // namespace tagmend::testing
