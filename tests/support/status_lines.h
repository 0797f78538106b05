// The lines a run shows on its screen and writes to its log, built from
// their parts with the very bytes the program writes, so that the tests
// spell each status line in one place: a label, a column, a word or a count
// that changes is one edit here. (The golden files, and the tests that show
// one line byte for byte on purpose, spell theirs out.)
//
// The screen is as a pipe in the C locale, or a TestPlatform without UTF-8,
// receives it: "? " for the bullet, the label in six columns and ": ", the
// words, "\n". A rules file's name and the index's stand in 18 columns. The
// log's lines end in CR LF: a mark ("#" the call, "+" a file's outcome,
// "!" an error, " " anything else), the time of day, the label and the words,
// the names in 22 columns. The time is "hh:mm:ss" as MaskLogTimes leaves it,
// or the one given (kTestClock: a TestPlatform's or a MemoryPlatform's).
#pragma once

#include <string>

#include "support/system_state.h"  // ScreenName, LogName: a name in its columns

namespace tagmend::testing {

// ---- Words -------------------------------------------------------------------

namespace words {

// What a Check line tells of a rules file.
inline const std::string kOk = "Ok";
inline const std::string kUCase = "UCase for FE ";  // the area tag upper-cased
inline const std::string kModified = "Modified ";
inline const std::string kAutoAdded = "AreaID auto added";
inline const std::string kNameNotFound = "Name not found, please check manual!";

// What the log adds to a failure's code where the code alone does not tell.
inline const std::string kChangedDuringRun = "changed during the run";
inline const std::string kInUse = "in use by another program";
inline const std::string kOwnerNotKept = "owner cannot be kept";

// A failure in a Check line: "File I/O-Error:" and the code's number field.
inline std::string IoError(int code) {
  return "File I/O-Error: " + std::to_string(code) + " ";
}
// An error line's words for a failure on `what`.
inline std::string IoError(int code, const std::string& what) {
  return IoError(code) + "-> " + what;
}
inline std::string NotFound(const std::string& what) {
  return what + " nicht gefunden";
}

// The Info lines of a run that finds the run lock held, and of a preview.
inline const std::string kLockWaiting = "another run works on this system, waiting";
inline const std::string kNothingWritten = "Vorschau, keine Datei geschrieben";
// What a preview's line on where the run looks says after a file's path
// when the file is not there: the run would make it, or it is missing.
inline const std::string kNewFile = ", new file";
inline const std::string kNotThere = ", not found";
// A file left alone for its length, a tag line put in place of another,
// a line that is no rules-file line (the console shows the line after it).
inline const std::string kTooManyLines = "too many lines ";
inline const std::string kTagReplaced = "Tag replaced ";
inline const std::string kUnknownLine = "unknown line ";
// A new file whose time could not be set: the failure under the status
// column of the report's lines, in the log only.
inline std::string TimeError(int code) {
  return std::string(20, ' ') + IoError(code);
}
// An error line's words for a rules folder without a rules file.
inline std::string NoRulesFiles(const std::string& folder) {
  return "no rules files -> " + folder + "*.RUL";
}

}  // namespace words

// ---- The screen --------------------------------------------------------------

inline std::string ScreenLine(const std::string& label, const std::string& words) {
  return "? " + label + std::string(6 - label.size(), ' ') + ": " + words + "\n";
}
inline std::string ScreenInfo(const std::string& words) {
  return ScreenLine("Info", words);
}
inline std::string ScreenError(const std::string& words) {
  return ScreenLine("Error", words);
}
inline std::string ScreenCheck(const std::string& name, const std::string& words) {
  return ScreenLine("Check", ScreenName(name) + words);
}
// The index written with `rules` records.
inline std::string ScreenWrite(int rules) {
  return ScreenLine("Write", ScreenName("RULELIST.FE") + std::to_string(rules) + " Rules");
}

// Where a preview looks, before its first file: what ("Rules-Files",
// "FIDOGER.BBS", "RULELIST.FE") in 18 columns, the full path the system
// reaches, then what is there (words::kNewFile, words::kNotThere) or nothing.
inline std::string ScreenLooksAt(const std::string& what, const std::string& fullPath,
                                 const std::string& state = "") {
  return ScreenInfo(ScreenName(what) + fullPath + state);
}

inline const std::string kScreenFileMode = ScreenLine("Mode", "FILE");
inline const std::string kScreenIndexMode = ScreenLine("Mode", "INDEX");
inline const std::string kScreenReadConfig = ScreenLine("Read", "TAGMEND.CFG");
inline const std::string kScreenAreaListSupport = ScreenInfo("FIDOGER.BBS Support");
inline const std::string kScreenIndexSupport = ScreenInfo("RULELIST.FE Support");

// The report that ends a FILE run: each count in its number field (a blank
// for the sign, the digits, a blank) after the words in 17 columns.
inline std::string ReportRow(const std::string& words, int count) {
  return words + std::string(17 - words.size(), ' ') + " " + std::to_string(count) + " ";
}
inline std::string ScreenReport(int ok, int changed, int created, int skipped) {
  const std::string indent(10, ' ');
  return "? Report: " + ReportRow("Ok", ok) + "\n" + indent + ReportRow("Changed", changed) + "\n" +
         indent + ReportRow("Auto-Created", created) + "\n" + indent +
         ReportRow("Skipped", skipped) + "\n";
}

// A command line with no mode the program knows: a line of its own, no label.
inline std::string ScreenUnsupported(const std::string& modeText) {
  return "Parameter <" + modeText + "> not (yet) supported!\n";
}
// What a preview of the index would change, and `more` after the counts
// (", new file", ", header changed").
inline std::string ScreenIndexChanges(int added, int removed, int changed,
                                      const std::string& more = "") {
  return ScreenInfo(ScreenName("RULELIST.FE") + std::to_string(added) + " added, " +
                    std::to_string(removed) + " removed, " + std::to_string(changed) + " changed" +
                    more);
}

// The screen as the sysop reads it: the colour sequences (ESC up to its
// "m") left out, which a terminal acts on and a capture holds as text (as
// does a console that does not act on them, Wine's).
inline std::string WithoutColourSequences(const std::string& screen) {
  std::string text;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != '\x1b') {
      text.push_back(screen[i]);
      continue;
    }
    while (i < screen.size() && screen[i] != 'm') ++i;
  }
  return text;
}

// ---- The log -----------------------------------------------------------------

inline constexpr const char* kMaskedTime = "hh:mm:ss";
inline constexpr const char* kTestClock = "14:03:27";

// The run header, the first line of every run's entry.
inline const std::string kLogHead =
    "----------  TAGMEND v0.40  (c) the TAGMEND authors, all rights reserved\r\n";

inline std::string LogLine(char mark, const std::string& label, const std::string& words,
                           const std::string& time = kMaskedTime) {
  return std::string(1, mark) + " " + time + "  " + label + std::string(6 - label.size(), ' ') +
         ": " + words + "\r\n";
}
// The command line the run was called with.
inline std::string LogCall(const std::string& arguments, const std::string& time = kMaskedTime) {
  return LogLine('#', "Aufruf", arguments, time);
}
inline std::string LogInfo(const std::string& words, const std::string& time = kMaskedTime) {
  return LogLine(' ', "Info", words, time);
}
inline std::string LogError(const std::string& words, const std::string& time = kMaskedTime) {
  return LogLine('!', "Error", words, time);
}
inline std::string LogCheck(const std::string& name, const std::string& words,
                            const std::string& time = kMaskedTime) {
  return LogLine('+', "Check", LogName(name) + words, time);
}
inline std::string LogWrite(int rules, const std::string& time = kMaskedTime) {
  return LogLine('+', "Write",
                 "RULELIST.FE" + std::string(11, ' ') + std::to_string(rules) + " Rules", time);
}
inline std::string LogReadConfig(const std::string& time = kMaskedTime) {
  return LogLine(' ', "Read", "TAGMEND.CFG", time);
}
inline std::string LogAreaListSupport(const std::string& time = kMaskedTime) {
  return LogInfo("FIDOGER.BBS Support!", time);
}
inline std::string LogIndexSupport(const std::string& time = kMaskedTime) {
  return LogInfo("RULELIST.FE Support!", time);
}
// The report in the log, the words in 21 columns, and the blank line that
// ends the run's entry.
inline std::string LogReport(int ok, int changed, int created, int skipped,
                             const std::string& time = kMaskedTime) {
  const auto row = [](const std::string& words, int count) {
    return words + std::string(21 - words.size(), ' ') + " " + std::to_string(count) + " ";
  };
  const std::string indent(20, ' ');
  return "+ " + time + "  Report: " + row("Ok", ok) + "\r\n" + indent + row("Changed", changed) +
         "\r\n" + indent + row("Auto-Created", created) + "\r\n" + indent +
         row("Skipped", skipped) + "\r\n \r\n";
}

}  // namespace tagmend::testing
